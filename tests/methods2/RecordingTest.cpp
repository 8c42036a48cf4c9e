// Recordings read back by ffprobe: the stream layout of each type, frame positions by the wall
// clock, the ends by restart and cancel, and the paths that make no file.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "MethodFixture.h"
#include "engine/Messages.h"
#include "platform/Window.h"

namespace tespview::test {
namespace {

// Every key=value line ffprobe prints for the first video stream, its tags included, with
// packets and frames counted. nb_frames is the stream's length in positions; positions that no
// picture reached hold no packet, so nb_read_packets counts the pictures written.
std::map<std::string, std::string> probeStream(const std::string& path) {
    const std::string cmd =
        "/usr/bin/ffprobe -v error -select_streams v:0 -count_packets "
        "-count_frames -show_entries stream=codec_name,codec_tag_string,"
        "width,height,r_frame_rate,nb_frames,nb_read_packets,nb_read_frames:"
        "stream_tags=title -of default=noprint_wrappers=1 '" +
        path + "' 2>/dev/null";
    std::map<std::string, std::string> values;
    std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
    if (!f)
        return values;
    char line[512];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const auto eq = l.find('=');
        if (eq != std::string::npos)
            values[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return values;
}

// The decoded pictures of a file, each as 24-bit rows from the top, one frame per picture
// written (empty positions give none).
std::vector<std::string> decodeFrames(const std::string& path, std::size_t frameBytes) {
    const std::string cmd = "/usr/bin/ffmpeg -v error -i '" + path +
                            "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null";
    std::vector<std::string> frames;
    std::unique_ptr<FILE, int (*)(FILE*)> f(popen(cmd.c_str(), "r"), pclose);
    if (!f)
        return frames;
    std::string frame(frameBytes, '\0');
    while (std::fread(frame.data(), 1, frame.size(), f.get()) == frame.size())
        frames.push_back(frame);
    return frames;
}

int number(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? -1 : std::atoi(it->second.c_str());
}

class Recording : public MethodTest {
  protected:
    explicit Recording(simulator::SimulatorOptions options = fastOptions()) : MethodTest(options) {}

    void SetUp() override {
        MethodTest::SetUp();
        char tmpl[] = "/tmp/tespview-recording-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        open();
    }
    void TearDown() override {
        MethodTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    bool save(const std::string& path, int type, int rate, int seconds) {
        return callBool("SaveAsAvi", {inText(path), in(type), in(rate), in(60), in(seconds)});
    }
    int finished() const { return log_->countId(kEventNoticeAviFinished); }
    // Waits for the next end event; its exit code and path.
    std::pair<int, std::string> waitFinished(int before) {
        EXPECT_TRUE(pumpUntil([&] { return finished() > before; }, 15000));
        for (auto it = log_->fired.rbegin(); it != log_->fired.rend(); ++it)
            if (it->id == kEventNoticeAviFinished)
                return {it->args.at(0), it->text};
        return {1000, {}};
    }
    void waitPictures(int n) {
        const int start = log_->countId(kEventNoticePicture);
        ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticePicture) >= start + n; }));
    }
    // Handles everything posted so far and checks that no duration timer is left that could
    // end a recording later: an end event that has not fired by now will not come.
    void settle() {
        drainPosted();
        EXPECT_FALSE(platform::killTimer(ctl_->controlSession().engine().windowHandle(),
                                         engine::kDurationTimerId));
    }
    std::string dir_;
};

TEST_F(Recording, EachTypeHasItsFourccNameAndPositionsForItsDuration) {
    struct Case {
        int type;
        const char* codec;
        const char* tag;
    };
    const Case cases[] = {{tespvAviNone, "rawvideo", "[0][0][0][0]"},
                          {tespvAviMpeg4, "msmpeg4v2", "MP42"},
                          {tespvAviIndeo, "mjpeg", "MJPG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string path = dir_ + "/" + c.codec + ".avi";
        const int before = finished();
        ASSERT_TRUE(save(path, c.type, 10, 1)) << errorCode();
        const auto [code, reported] = waitFinished(before);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(reported, path);
        const auto s = probeStream(path);
        EXPECT_EQ(s.count("codec_name") ? s.at("codec_name") : "", c.codec);
        EXPECT_EQ(s.count("codec_tag_string") ? s.at("codec_tag_string") : "", c.tag);
        EXPECT_EQ(s.count("TAG:title") ? s.at("TAG:title") : "", "Pellion Tessaline");
        EXPECT_EQ(s.count("r_frame_rate") ? s.at("r_frame_rate") : "", "10/1");
        EXPECT_EQ(number(s, "width"), 320);
        EXPECT_EQ(number(s, "height"), 240);
        // One second at ten frames a second: positions 0 to 10 at most, and a good part of
        // them reached at loopback speed.
        const int positions = number(s, "nb_frames");
        EXPECT_GE(positions, 3);
        EXPECT_LE(positions, 11);
        const int pictures = number(s, "nb_read_packets");
        EXPECT_GE(pictures, 1);
        EXPECT_LE(pictures, positions);
        // Every picture written decodes.
        EXPECT_EQ(number(s, "nb_read_frames"), pictures);
    }
}

TEST_F(Recording, UncompressedFramesAreTheControlsBitmaps) {
    constexpr int kWidth = 320, kHeight = 240, kRow = kWidth * 3;
    constexpr int kHeader = 40, kSize = kHeader + kRow * kHeight;
    // Every fetch takes 400 ms: the container reads each picture long before the next one
    // replaces it.
    simulator::Fault slow = simulator::Fault::delay(400, "GetLiveImage");
    slow.count = 0;
    sim_.addFault(slow);
    std::set<std::string> bitmaps;
    int seen = log_->countId(kEventNoticePicture);
    const std::string path = dir_ + "/frames.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 5, 2)) << errorCode();
    while (finished() == 0) {
        ASSERT_TRUE(
            pumpUntil([&] { return finished() > 0 || log_->countId(kEventNoticePicture) > seen; }));
        if (log_->countId(kEventNoticePicture) == seen)
            continue;
        seen = log_->countId(kEventNoticePicture);
        Result r = call("GetLiveImageAsDIB", {buffer(kSize), in(kSize), out()});
        ASSERT_TRUE(r.value.asBool()) << errorCode();
        ASSERT_EQ(r.outs[2].asInt32(), kSize);
        // The bitmap's rows run from the bottom; the file's from the top.
        const std::vector<uint8_t> dib = r.outs[0].asBytes();
        std::string top;
        for (int y = kHeight - 1; y >= 0; y--)
            top.append(reinterpret_cast<const char*>(dib.data()) + kHeader + y * kRow, kRow);
        bitmaps.insert(top);
    }
    EXPECT_EQ(waitFinished(0).first, 0);
    const std::vector<std::string> frames = decodeFrames(path, kRow * kHeight);
    ASSERT_GE(frames.size(), 2u);
    for (std::size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(bitmaps.count(frames[i]), 1u) << "frame " << i << " is no bitmap of the control";
}

TEST_F(Recording, ExpandOptionDoublesTheRowsOfA640By240Stream) {
    simulator::CameraState c = sim_.camera(1);
    c.pictureWidth = 640, c.pictureHeight = 240;
    sim_.setCamera(1, c);
    for (const bool expand : {false, true}) {
        SCOPED_TRACE(expand);
        set("aviOption", Variant::fromInt32(expand ? tespvAviOptionExpand640 : 0));
        const std::string path = dir_ + (expand ? "/expanded.avi" : "/plain.avi");
        const int before = finished();
        ASSERT_TRUE(save(path, tespvAviIndeo, 10, 1)) << errorCode();
        EXPECT_EQ(waitFinished(before).first, 0);
        const auto s = probeStream(path);
        EXPECT_EQ(number(s, "width"), 640);
        EXPECT_EQ(number(s, "height"), expand ? 480 : 240);
        EXPECT_GE(number(s, "nb_read_frames"), 1);
    }
}

TEST_F(Recording, SlowPicturesLeaveTheirPositionsEmpty) {
    // Every picture takes at least 350 ms: more than three periods of a 10 fps stream.
    simulator::Fault slow = simulator::Fault::delay(350, "GetLiveImage");
    slow.count = 0;
    sim_.addFault(slow);
    const std::string path = dir_ + "/slow.avi";
    ASSERT_TRUE(save(path, tespvAviIndeo, 10, 2)) << errorCode();
    EXPECT_EQ(waitFinished(0).first, 0);
    const auto s = probeStream(path);
    const int positions = number(s, "nb_frames");
    const int pictures = number(s, "nb_read_packets");
    ASSERT_GE(pictures, 2) << positions;
    // Each picture lands at least three positions after the one before.
    EXPECT_GE(positions, 3 * (pictures - 1) + 1) << pictures;
}

TEST_F(Recording, RestartOfAnOpenSessionLeavesTheRecordingRunning) {
    set("maxFrameRate", Variant::fromInt32(7));
    const std::string path = dir_ + "/restart.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 10, 1)) << errorCode();
    waitPictures(1);
    sim_.clearRequests();
    EXPECT_TRUE(callBool("RestartSession"));
    EXPECT_EQ(requestsOf("OpenCameraServer"), 0);
    const auto [code, reported] = waitFinished(0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reported, path);
    EXPECT_EQ(get("maxFrameRate").asInt16(), 7);
    settle();
    EXPECT_EQ(finished(), 1);
    EXPECT_GE(number(probeStream(path), "nb_read_frames"), 2);
}

// Notice waits that last their full 29 seconds: the one waiting when the server closes the
// session is there to carry the close.
class RecordingLongNoticeWaits : public Recording {
  protected:
    RecordingLongNoticeWaits() : Recording(longWaits()) {}
    static simulator::SimulatorOptions longWaits() {
        simulator::SimulatorOptions o = fastOptions();
        o.noticeSecondMs = 1000;
        return o;
    }
};

TEST_F(RecordingLongNoticeWaits, RestartAfterTheServerClosedTheSessionEndsTheRecordingWithOne) {
    const std::string path = dir_ + "/reopened.avi";
    ASSERT_TRUE(save(path, tespvAviNone, 10, 30)) << errorCode();
    waitPictures(2);
    ASSERT_TRUE(pumpUntil([&] { return requestsOf("GetNotice") >= 1; }));
    // From now on fetches and notice waits take two seconds to reach the server's session
    // table, so that neither loop meets the closed session before the restart comes. Once a
    // slow fetch is under way, no quick one is left that could.
    for (const char* command : {"GetLiveImage", "GetNotice"}) {
        simulator::Fault slow = simulator::Fault::delay(2000, command);
        slow.count = 0;
        sim_.addFault(slow);
    }
    const int fetches = requestsOf("GetLiveImage");
    ASSERT_TRUE(pumpUntil([&] { return requestsOf("GetLiveImage") > fetches; }));
    sim_.closeSession(get("connectionId").asText().value_or(""));
    ASSERT_TRUE(pumpUntil([&] { return log_->count(session(tespvNoticeSessionClose)) == 1; }));
    EXPECT_EQ(finished(), 0);
    ASSERT_TRUE(callBool("RestartSession")) << errorCode();
    const auto [code, reported] = waitFinished(0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(reported, path);
    settle();
    EXPECT_EQ(finished(), 1);
    EXPECT_EQ(log_->count(session(tespvNoticeSessionAbort)), 0);
    EXPECT_EQ(status(), tespvSessionOpen);
    EXPECT_GE(number(probeStream(path), "nb_read_frames"), 1);
}

TEST_F(Recording, CancelKeepsThePictureStreamTheContainerStarted) {
    // Started by the recording: stopped with it. Started by the container: left running.
    for (const bool containerStarted : {false, true}) {
        SCOPED_TRACE(containerStarted);
        if (containerStarted) {
            ASSERT_TRUE(callBool("StartPicture"));
        }
        const int before = finished();
        ASSERT_TRUE(save(dir_ + "/cancel.avi", tespvAviMpeg4, 10, 30)) << errorCode();
        // Cancelled at once, before the recording step may have run.
        EXPECT_TRUE(callBool("CancelAvi"));
        EXPECT_EQ(waitFinished(before).first, 1);
        EXPECT_TRUE(callBool("CancelAvi"));
        settle();
        EXPECT_EQ(finished(), before + 1);
        EXPECT_EQ(ctl_->controlSession().engine().fetchingPictures(), containerStarted);
    }
}

TEST_F(Recording, PathsThatMakeNoFileFailWithoutAnEvent) {
    std::filesystem::create_directory(dir_ + "/taken.avi");
    const std::string cases[] = {
        dir_ + "/taken.avi",                          // a directory stands there
        dir_ + "/" + std::string(260, 'x') + ".avi",  // longer than a path may be
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path.size());
        EXPECT_FALSE(save(path, tespvAviNone, 10, 1));
        EXPECT_EQ(errorCode(), tespvErrorFile);
    }
    settle();
    EXPECT_EQ(finished(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/taken.avi"));
    // Nothing is left running: a good path records.
    ASSERT_TRUE(save(dir_ + "/good.avi", tespvAviNone, 10, 1)) << errorCode();
    EXPECT_EQ(waitFinished(0).first, 0);
}

}  // namespace
}  // namespace tespview::test
