// Recording through dispatch: SaveAsAvi's checks, the ends of a recording and its event, and
// the files read back by ffprobe.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "MethodFixture.h"
#include "platform/Files.h"

namespace tespview::test {
namespace {

// What ffprobe reports of a file's first video stream.
struct Probe {
    // Set only once a codec_name line has been read, so a missing file, an unreadable one or one
    // without a video stream leaves it false.
    bool ok = false;
    std::string codec;
    int width = 0;
    int height = 0;
    // The rate stays as the fraction ffprobe prints, such as "5/1", not a computed number.
    std::string rate;
};

// Runs ffprobe through the shell and picks its key=value lines apart. Keys can come in any order,
// and a line with another key is ignored.
Probe ffprobe(const std::string& path) {
    // The single quotes keep the path one shell word, so it must not contain a single quote
    // itself. Error text is thrown away and failure shows only as ok staying false.
    const std::string cmd =
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,"
        "r_frame_rate -of default=noprint_wrappers=1 '" +
        path + "' 2>/dev/null";
    Probe p;
    // The deleter closes the pipe on every way out of the function; unique_ptr does not call it
    // when popen returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
    if (!f)
        return p;
    char line[256];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        std::string l(line);
        // fgets keeps the line ending, which would otherwise become part of the codec and rate
        // texts and break their comparison.
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const auto eq = l.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        if (key == "codec_name")
            p.codec = value, p.ok = true;
        else if (key == "width")
            p.width = std::stoi(value);
        else if (key == "height")
            p.height = std::stoi(value);
        else if (key == "r_frame_rate")
            p.rate = value;
    }
    return p;
}

class RecordMethods : public MethodTest {
  protected:
    void SetUp() override {
        MethodTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, and dir_ is copied from it only afterwards.
        char tmpl[] = "/tmp/tespview-record-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // The base class destroys the control and stops the simulator first, so the directory is
    // removed only when the control that records into it is gone.
    void TearDown() override {
        MethodTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    bool save(const std::string& path, int type, int rate, int quality, int seconds) {
        return callBool("SaveAsAvi", {inText(path), in(type), in(rate), in(quality), in(seconds)});
    }
    // Counts end events since the log was made. A test with several recordings takes this number
    // before each one and hands it to waitFinished.
    int finished() const { return log_->countId(kEventNoticeAviFinished); }
    // Waits for the recording's end event and returns its exit code.
    int waitFinished(int before, int ms = 10000) {
        EXPECT_TRUE(pumpUntil([&] { return finished() > before; }, ms));
        // Searches from the back, so the newest end event gives the code. With no such event at
        // all the result is 1000, which matches none of the codes the tests expect.
        for (auto it = log_->fired.rbegin(); it != log_->fired.rend(); ++it)
            if (it->id == kEventNoticeAviFinished)
                return it->args.at(0);
        return 1000;
    }
    // The event log keeps a text argument apart from the integers, which is why the path is read
    // from text and not from args.
    std::string lastAviPath() const {
        for (auto it = log_->fired.rbegin(); it != log_->fired.rend(); ++it)
            if (it->id == kEventNoticeAviFinished)
                return it->text;
        return {};
    }
    std::string dir_;
};

TEST_F(RecordMethods, ArgumentsAreCheckedInOrder) {
    const std::string path = dir_ + "/a.avi";
    EXPECT_FALSE(save(path, 0, 5, 50, 1));
    EXPECT_EQ(errorCode(), tespvErrorSessionClosed);
    open();
    struct Case {
        std::string path;
        int type, rate, quality, seconds;
    };
    // Apart from the first row, each row changes one number of the set 0, 5, 50, 1: the rate to 31
    // or 0, the quality to 0 or 100, the type to 3, the duration to 0 or 86401, one second more
    // than a day.
    const std::vector<Case> bad = {
        {"", 0, 5, 50, 1},    {path, 0, 31, 50, 1}, {path, 0, 0, 50, 1}, {path, 0, 5, 0, 1},
        {path, 0, 5, 100, 1}, {path, 3, 5, 50, 1},  {path, 0, 5, 50, 0}, {path, 0, 5, 50, 86401},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(save(c.path, c.type, c.rate, c.quality, c.seconds));
        EXPECT_EQ(errorCode(), tespvErrorSetting)
            << c.type << " " << c.rate << " " << c.quality << " " << c.seconds;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(callBool("CancelAvi"));  // nothing to cancel: no event
    // The numbers here pass the argument checks, so the refusal comes from the directory that does
    // not exist and carries the file error instead of the setting error.
    EXPECT_FALSE(save(dir_ + "/missing/deeper/a.avi", 0, 5, 50, 1));
    EXPECT_EQ(errorCode(), tespvErrorFile);
    drainPosted();  // an end event, had one been posted, has fired
    EXPECT_EQ(finished(), 0);
}

TEST_F(RecordMethods, NoVideoModeRefusesRecording) {
    set("mode", Variant::fromUInt32(tespvModeNoVideo));
    open();
    EXPECT_FALSE(save(dir_ + "/a.avi", 0, 5, 50, 1));
    EXPECT_EQ(errorCode(), tespvErrorMode);
}

TEST_F(RecordMethods, RecordingRunsForItsDurationAndIsReadBack) {
    open();
    set("maxFrameRate", Variant::fromInt32(12));
    const std::string path = dir_ + "/raw.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 5, 50, 1)) << errorCode();
    EXPECT_EQ(get("maxFrameRate").asInt16(), 5);
    // Has to be called while the one-second recording is still running. The refusal must not
    // disturb that recording, which the exit code and path below confirm.
    EXPECT_FALSE(save(dir_ + "/second.avi", tespvAviNone, 5, 50, 1));
    EXPECT_EQ(errorCode(), tespvErrorCodecBusy);
    // Exit code 0 stands for a recording that ran its full duration; the tests below see 1 after a
    // cancel or a closed session and -1 after an error.
    EXPECT_EQ(waitFinished(0), 0);
    EXPECT_EQ(lastAviPath(), path);
    EXPECT_EQ(get("maxFrameRate").asInt16(), 12);
    EXPECT_FALSE(ctl_->controlSession().engine().fetchingPictures());  // the recording's fetch
    const Probe p = ffprobe(path);
    ASSERT_TRUE(p.ok) << path;
    EXPECT_EQ(p.codec, "rawvideo");
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    EXPECT_EQ(p.rate, "5/1");
}

TEST_F(RecordMethods, EachTypeWritesItsCodec) {
    open();
    const std::pair<int, const char*> types[] = {{tespvAviMpeg4, "msmpeg4v2"},
                                                 {tespvAviIndeo, "mjpeg"}};
    for (const auto& [type, codec] : types) {
        const std::string path = dir_ + "/t" + std::to_string(type) + ".avi";
        // Both recordings share one log, so the second must wait for a count of two, not for the
        // event left by the first.
        const int before = finished();
        ASSERT_TRUE(save(path, type, 10, 80, 1)) << errorCode();
        // Let some frames in, then stop early.
        const int pictures = log_->countId(kEventNoticePicture);
        ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticePicture) >= pictures + 3; }));
        EXPECT_TRUE(callBool("CancelAvi"));
        EXPECT_EQ(waitFinished(before), 1);
        const Probe p = ffprobe(path);
        ASSERT_TRUE(p.ok) << path;
        EXPECT_EQ(p.codec, codec);
        EXPECT_EQ(p.rate, "10/1");
    }
}

TEST_F(RecordMethods, ClosingTheSessionEndsTheRecording) {
    open();
    const std::string path = dir_ + "/closed.avi";
    // Thirty seconds is longer than waitFinished waits, so the end event can only arrive in time
    // if closing the session causes it.
    ASSERT_TRUE(save(path, tespvAviNone, 10, 50, 30)) << errorCode();
    const int pictures = log_->countId(kEventNoticePicture);
    ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticePicture) >= pictures + 2; }));
    EXPECT_TRUE(callBool("CloseSession"));
    EXPECT_EQ(waitFinished(0), 1);
    EXPECT_EQ(finished(), 1);
    EXPECT_TRUE(ffprobe(path).ok);
}

TEST_F(RecordMethods, AnotherPictureSizeEndsTheRecordingWith60) {
    open();
    const std::string path = dir_ + "/resized.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 10, 50, 30)) << errorCode();
    simulator::CameraState c = sim_.camera(1);
    c.pictureWidth = 640, c.pictureHeight = 480;
    sim_.setCamera(1, c);
    EXPECT_EQ(waitFinished(0), -1);
    EXPECT_EQ(errorCode(), tespvErrorCodec);
    const Probe p = ffprobe(path);
    ASSERT_TRUE(p.ok);
    // The file keeps the width it was started with, although the camera now sends pictures 640
    // wide.
    EXPECT_EQ(p.width, 320);
}

TEST_F(RecordMethods, AbortedSessionEndsTheRecordingWithMinusOne) {
    open();
    ASSERT_TRUE(save(dir_ + "/aborted.avi", tespvAviNone, 10, 50, 30)) << errorCode();
    simulator::Fault reset =
        simulator::Fault::act(simulator::FaultAction::ResetBeforeReply, "GetLiveImage");
    reset.count = -1;
    sim_.addFault(reset);
    EXPECT_EQ(waitFinished(0), -1);
    // The end of the recording and the abort are separate events, so the abort gets its own wait
    // instead of being expected already.
    ASSERT_TRUE(pumpUntil([&] { return log_->count(session(tespvNoticeSessionAbort)) == 1; }));
    EXPECT_EQ(finished(), 1);
    EXPECT_TRUE(ffprobe(dir_ + "/aborted.avi").ok);
}

TEST_F(RecordMethods, TheContainersPictureFetchOutlivesTheRecording) {
    open();
    // Fetching starts before the recording here, so it belongs to the container and must go on
    // after the cancel. A fetch begun by the recording itself ends with it.
    ASSERT_TRUE(callBool("StartPicture"));
    const int before = finished();
    ASSERT_TRUE(save(dir_ + "/kept.avi", tespvAviNone, 5, 50, 30)) << errorCode();
    EXPECT_TRUE(callBool("CancelAvi"));
    EXPECT_EQ(waitFinished(before), 1);
    EXPECT_TRUE(ctl_->controlSession().engine().fetchingPictures());
}

TEST_F(RecordMethods, Expand640DoublesTheRowsOfAHalfHeightPicture) {
    simulator::CameraState c = sim_.camera(1);
    c.pictureWidth = 640, c.pictureHeight = 240;
    sim_.setCamera(1, c);
    set("aviOption", Variant::fromInt32(tespvAviOptionExpand640));
    open();
    const std::string path = dir_ + "/tall.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 10, 50, 30)) << errorCode();
    const int pictures = log_->countId(kEventNoticePicture);
    ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticePicture) >= pictures + 3; }));
    // Outside the recording the bitmap keeps the picture's own size.
    Result dib = call("GetLiveImageAsDIB", {buffer(0), in(0), out()});
    ASSERT_TRUE(dib.value.asBool());
    // 40 header bytes plus 240 rows of 640 * 3 = 1920 bytes give 460840; the rows are not doubled
    // here, while the file below has 480.
    EXPECT_EQ(dib.outs[2].asInt32(), 40 + 640 * 3 * 240);
    EXPECT_TRUE(callBool("CancelAvi"));
    EXPECT_EQ(waitFinished(0), 1);
    const Probe p = ffprobe(path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
}

// The disk's free space as the recorder sees it, for the tests that make it run low.
std::atomic<int64_t> g_freeBytes{0};
// Answers with the stored number whatever path is asked about.
int64_t freeSpace(const std::string&) {
    return g_freeBytes.load();
}

TEST_F(RecordMethods, LowDiskAndAFailedSpaceQueryEndTheRecording) {
    struct Case {
        int64_t free;
        int32_t error;
    };
    // 104857600 bytes is 100 * 1024 * 1024 and already counts as a full disk; -1 plays a failed
    // query and ends with the file error instead.
    const Case cases[] = {{104857600, tespvErrorDiskFull}, {-1, tespvErrorFile}};
    open();
    for (const auto& c : cases) {
        g_freeBytes.store(c.free);
        platform::setFreeSpaceFunction(freeSpace);
        const int before = finished();
        const bool started = save(dir_ + "/low.avi", tespvAviNone, 10, 50, 30);
        // An ASSERT would return here and leave the replacement function installed for later
        // tests, so the check only records the failure.
        EXPECT_TRUE(started) << errorCode();
        // Without a started recording no end event would come, so the wait is skipped; the 0 then
        // fails the check for -1.
        const int code = started ? waitFinished(before) : 0;
        platform::setFreeSpaceFunction(nullptr);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(errorCode(), c.error);
    }
}

}  // namespace
}  // namespace tespview::test
