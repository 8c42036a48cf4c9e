// Video loop against the simulator: start and stop, slot 0, announcements, pacing, aborts.
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "platform/DeviceBitmap.h"

namespace tespview::engine::test {
namespace {

using simulator::Fault;
using simulator::FaultAction;
using simulator::JpegDamage;

// A recording that counts what the engine hands it.
class FakeRecording : public RecordingHooks {
  public:
    std::atomic<bool> running{true};
    std::atomic<int> frames{0};
    std::atomic<int> stepSeenRunning{0};
    std::atomic<int> wholePictures{0};  // frames that are a complete JPEG
    std::vector<int16_t> finishes;      // container's thread only
    SessionEngine* engine = nullptr;

    bool isRecording() override { return running.load(); }
    void finishRecording(int16_t code) override {
        finishes.push_back(code);
        running.store(false);
    }
    void recordPicture(const protocol::PictureBuffer& p) override {
        // The step is marked as running, so a finish waits for it.
        stepSeenRunning += engine->recordingStepIdle() ? 0 : 1;
        const bool whole = p.data && p.length > 4 && p.data[0] == 0xFF && p.data[1] == 0xD8 &&
                           p.data[p.length - 2] == 0xFF && p.data[p.length - 1] == 0xD9;
        wholePictures += whole ? 1 : 0;
        ++frames;
    }
};

class VideoLoop : public EngineTest {
  protected:
    Control& addVideoControl() { return addControl(); }
    // A control whose session is open and fetching, with rec as its running recording.
    Control& startRecorded(FakeRecording& rec) {
        Control& c = addVideoControl();
        rec.engine = c.engine.get();
        c.engine->setRecordingHooks(&rec);
        openOrFail(c);
        EXPECT_TRUE(c.engine->StartPicture());
        return c;
    }
    int pictures(Control& c) const {
        int n = 0;
        for (const auto& f : c.sink.fired) {
            n += f.name == "Picture" ? 1 : 0;
        }
        return n;
    }
    // Length of the picture in slot 0, read as the image methods read it.
    int32_t slot0Length(Control& c) {
        const auto p = c.engine->livePicture();
        return p ? p->length : 0;
    }
    std::string pictureOf(int camera) {
        const std::vector<unsigned char> p = sim_.makePicture(camera, 320, 240);
        return std::string(p.begin(), p.end());
    }
};

TEST_F(VideoLoop, PicturesArriveAfterStartAndStopAfterStop) {
    Control& c = addVideoControl();
    openOrFail(c);
    EXPECT_EQ(requestsOf("GetLiveImage"), 0);  // fetching is off after an open
    ASSERT_TRUE(c.engine->StartPicture()) << c.engine->errorCode();
    // The picture format: a colour bitmap header without a colour table.
    platform::BitmapHeader format;
    const std::vector<uint8_t> kept = c.engine->streamFormat();
    ASSERT_EQ(kept.size(), platform::BitmapHeader::kSize);
    ASSERT_TRUE(platform::BitmapHeader::read(kept.data(), kept.size(), &format));
    EXPECT_EQ(format.width, 320);
    EXPECT_EQ(format.height, 240);
    EXPECT_EQ(format.bitCount, 24);
    ASSERT_TRUE(pumpUntil([&] { return pictures(c) >= 3; }));
    EXPECT_EQ(c.sink.fired.back(), (Fired{"Picture", 1, 320, 240}));
    EXPECT_GT(slot0Length(c), 0);
    EXPECT_EQ(c.engine->videoInfo().imageWidth, 320);

    EXPECT_TRUE(c.engine->StopPicture());
    EXPECT_FALSE(c.engine->fetchingPictures());
    // Slot 0 keeps the last picture once fetching stops.
    EXPECT_GT(slot0Length(c), 0);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(VideoLoop, StartPictureRefusals) {
    Control& c = addVideoControl();
    EXPECT_FALSE(c.engine->StartPicture());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorSessionClosed);
    EXPECT_TRUE(c.engine->StopPicture());  // no session needed

    openOrFail(c);
    ASSERT_TRUE(c.engine->StartPicture());
    EXPECT_FALSE(c.engine->StartPicture());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
    EXPECT_TRUE(c.engine->CloseSession());

    // A session without a picture stream.
    c.engine->setMode(tespvModeNoVideo);
    openOrFail(c);
    sim_.clearRequests();
    EXPECT_FALSE(c.engine->StartPicture());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorMode);
    EXPECT_EQ(requestsOf("GetVideoInfo") + requestsOf("GetLiveImage"), 0);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(VideoLoop, PictureThatCannotBeConvertedFailsTheStart) {
    Control& c = addVideoControl();
    openOrFail(c);
    sim_.addFault(Fault::badJpeg(JpegDamage::NotJpeg));
    EXPECT_FALSE(c.engine->StartPicture());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorError);
    EXPECT_FALSE(c.engine->fetchingPictures());
    EXPECT_TRUE(c.engine->CloseSession());
}

// A fetch that gets no reply at all: the server is gone.
Fault noReply() {
    Fault f = Fault::act(FaultAction::ResetBeforeReply, "GetLiveImage");
    f.count = 0;  // the transport's re-send meets it too
    return f;
}

// The video-information step's picture: cut short, StartPicture fails and the session stays;
// no reply at all, the session is aborted.
TEST_F(VideoLoop, FailedVideoInformationFetch) {
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut short" : "no reply");
        sim_.clearFaults();
        Control& c = addVideoControl();
        openOrFail(c);
        sim_.addFault(cut ? Fault::act(FaultAction::CutMidBody, "GetLiveImage") : noReply());
        EXPECT_FALSE(c.engine->StartPicture());
        EXPECT_EQ(c.engine->errorCode(), tespvErrorServer);
        EXPECT_FALSE(c.engine->fetchingPictures());
        if (cut) {
            EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
            EXPECT_TRUE(c.engine->StartPicture()) << c.engine->errorCode();
            drainPosted();
            EXPECT_FALSE(c.has(kAborted));
        } else {
            EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
            ASSERT_TRUE(pumpUntilFired(c, kAborted));
        }
        EXPECT_TRUE(c.engine->CloseSession());
    }
}

TEST_F(VideoLoop, FetchWithoutReplyAbortsTheSession) {
    Control& c = addVideoControl();
    openOrFail(c);
    ASSERT_TRUE(c.engine->StartPicture());
    ASSERT_TRUE(pumpUntil([&] { return pictures(c) >= 1; }));
    sim_.addFault(noReply());
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    sim_.clearFaults();
    EXPECT_EQ(c.engine->errorCode(), tespvErrorServer);
    EXPECT_FALSE(c.engine->fetchingPictures());
    // The picture fetched before the failure stays in slot 0.
    EXPECT_GT(slot0Length(c), 0);
    // After a restart fetching stays off until StartPicture.
    const int before = pictures(c);
    ASSERT_TRUE(c.engine->RestartSession());
    const int fetches = requestsOf("GetLiveImage");
    ASSERT_TRUE(c.engine->StartPicture());
    ASSERT_TRUE(pumpUntil([&] { return pictures(c) > before; }));
    EXPECT_GT(requestsOf("GetLiveImage"), fetches);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(VideoLoop, PictureOfAnotherCameraIsStoredButNotAnnounced) {
    Control& c = addVideoControl();
    openOrFail(c);
    ASSERT_TRUE(c.engine->StartPicture());
    ASSERT_TRUE(pumpUntil([&] { return pictures(c) >= 1; }));
    c.engine->setMaxFrameRate(0);  // fetch as fast as the pacing allows
    const std::string other = pictureOf(2);
    sim_.addFault(Fault::replaceBody(other, "GetLiveImage"));
    const int fetches = requestsOf("GetLiveImage");
    ASSERT_TRUE(pumpUntilRequests("GetLiveImage", fetches + 3));
    drainPosted();  // the pictures fetched before the third request have been announced or not
    for (const auto& f : c.sink.fired) {
        EXPECT_FALSE(f.name == "Picture" && f.a != 1) << f;
    }
    EXPECT_EQ(c.engine->videoInfo().imageWidth, 320);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(VideoLoop, WithAVideoChannelEveryPictureIsAnnouncedWithItsCamera) {
    Control& c = addVideoControl();
    c.edit([](SessionSettings& s) { s.videoChannel = 2; });
    openOrFail(c);
    EXPECT_EQ(c.engine->videoChannel(), 2);  // the server's answer
    ASSERT_TRUE(c.engine->StartPicture()) << c.engine->errorCode();
    ASSERT_TRUE(pumpUntil([&] { return pictures(c) >= 2; }));
    EXPECT_EQ(c.sink.fired.back(), (Fired{"Picture", 2, 320, 240}));
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(VideoLoop, PictureWithoutEndMarker) {
    for (bool check : {false, true}) {
        SCOPED_TRACE(check ? "imageSizeCheck 1" : "imageSizeCheck 0");
        Control& c = addVideoControl();
        c.engine->setImageSizeCheck(check);
        openOrFail(c);
        ASSERT_TRUE(c.engine->StartPicture());
        ASSERT_TRUE(pumpUntil([&] { return pictures(c) >= 1; }));
        // One-second frames; after the picture that follows the change the loop waits a
        // whole period, so the next fetch is the damaged one.
        c.engine->setMaxFrameRate(1);
        const int settled = pictures(c);
        ASSERT_TRUE(pumpUntil([&] { return pictures(c) > settled; }));
        const int before = pictures(c);
        const int fetches = requestsOf("GetLiveImage");
        sim_.addFault(Fault::badJpeg(JpegDamage::NoEndMarker));
        ASSERT_TRUE(pumpUntil([&] { return pictures(c) > before; }));
        // Unchecked, the damaged picture itself is announced, with the size known so far.
        // Checked, it is kept quiet and the next picture is fetched at once, without a tick.
        EXPECT_EQ(requestsOf("GetLiveImage") - fetches, check ? 2 : 1);
        EXPECT_EQ(c.sink.fired.back(), (Fired{"Picture", 1, 320, 240}));
        EXPECT_GT(slot0Length(c), 0);
        EXPECT_TRUE(c.engine->CloseSession());
    }
}

TEST_F(VideoLoop, FetchesAtMostOnePicturePerFramePeriod) {
    Control& c = addVideoControl();
    openOrFail(c);
    c.engine->setMaxFrameRate(10);  // 100 ms frames, 99 ms ticks
    ASSERT_TRUE(c.engine->StartPicture());
    const int start = requestsOf("GetLiveImage");
    const auto t0 = std::chrono::steady_clock::now();
    loop_.pump(std::chrono::milliseconds(1500));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int fetched = requestsOf("GetLiveImage") - start;
    // One at the start, then at most one per 99 ms tick; a loaded machine only lowers it.
    EXPECT_LE(fetched, 2 + static_cast<int>(s * 1000 / 99));
    EXPECT_GE(fetched, 3);
    EXPECT_TRUE(c.engine->CloseSession());
}

// The pacing ticks reach the container's thread only while pictures are fetched: an idle
// session sends it nothing. A tick is a send that waits for the loop, so one shows as a
// pending send while the loop does not run.
TEST_F(VideoLoop, PacingTicksReachTheContainerOnlyWhilePicturesAreFetched) {
    Control& c = addVideoControl();
    openOrFail(c);
    c.engine->setMaxFrameRate(30);
    drainPosted();
    auto aSendWaits = [&](int ms) {
        return loop_.waitPending([](const platform::MessageLoop::Pending& p) { return p.sent > 0; },
                                 std::chrono::milliseconds(ms));
    };
    EXPECT_FALSE(aSendWaits(300));  // ten periods without pictures
    ASSERT_TRUE(c.engine->StartPicture());
    EXPECT_TRUE(aSendWaits(5000));
    ASSERT_TRUE(c.engine->StopPicture());
    drainPosted();
    loop_.pump(std::chrono::milliseconds(50));  // a tick already on its way is answered
    EXPECT_FALSE(aSendWaits(300));
    EXPECT_TRUE(c.engine->CloseSession());
}

// A picture cut short after its header (declared length, part of the body, then the close) is
// dropped: not stored, recorded or announced, and the pictures go on. Body text replies cut
// short still fail, and a fetch with no reply at all still aborts (above).
TEST_F(VideoLoop, PictureCutShortIsDroppedAndTheLoopGoesOn) {
    for (FaultAction cut : {FaultAction::CutMidBody, FaultAction::ResetMidBody}) {
        SCOPED_TRACE(cut == FaultAction::CutMidBody ? "closed" : "reset");
        FakeRecording rec;
        Control& c = startRecorded(rec);
        ASSERT_TRUE(pumpUntil([&] { return rec.frames.load() >= 1; }));
        Fault f = Fault::act(cut, "GetLiveImage");
        f.count = 3;
        sim_.addFault(f);
        const int before = rec.frames.load();
        ASSERT_TRUE(
            pumpUntil([&] { return sim_.pendingFaults() == 0 && rec.frames.load() > before + 1; }));
        const auto live = c.engine->livePicture();
        ASSERT_TRUE(live);
        EXPECT_EQ(live->data[live->length - 1], 0xD9);
        EXPECT_FALSE(c.has(kAborted));
        EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
        EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
        EXPECT_TRUE(c.engine->CloseSession());
        // Every picture the recording was handed is whole.
        EXPECT_EQ(rec.wholePictures.load(), rec.frames.load());
        c.engine->setRecordingHooks(nullptr);
    }
}

TEST_F(VideoLoop, RunningRecordingGetsEveryPictureAndEndsWithTheSession) {
    struct Case {
        const char* what;
        bool serverLost;
        int16_t exitCode;
    };
    const Case cases[] = {{"close", false, 1}, {"abort", true, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FakeRecording rec;
        Control& c = startRecorded(rec);
        ASSERT_TRUE(pumpUntil([&] { return rec.frames.load() >= 3; }));
        EXPECT_EQ(rec.stepSeenRunning.load(), rec.frames.load());
        if (k.serverLost) {
            sim_.addFault(noReply());
            ASSERT_TRUE(pumpUntilFired(c, kAborted));
            sim_.clearFaults();
        } else {
            c.engine->CloseSession();
        }
        EXPECT_EQ(rec.finishes, std::vector<int16_t>{k.exitCode});
        EXPECT_TRUE(c.engine->recordingStepIdle());
        c.engine->CloseSession();
        c.engine->setRecordingHooks(nullptr);
    }
}

TEST_F(VideoLoop, ImageMethodsReadSlotZeroWhileTheLoopReplacesIt) {
    for (uint32_t mode : {0u, 0x80000000u}) {
        Control& c = addVideoControl();
        c.engine->setMode(mode);
        c.engine->setMaxFrameRate(0);
        openOrFail(c);
        ASSERT_TRUE(c.engine->StartPicture());
        int seen = 0;
        // At least 300 ms of reading, and on until the first picture came (a loaded machine
        // may take longer to deliver it), but no longer than 10 s.
        const auto start = std::chrono::steady_clock::now();
        const auto busy = [&] {
            const auto t = std::chrono::steady_clock::now() - start;
            return t < std::chrono::milliseconds(300) ||
                   (seen == 0 && t < std::chrono::milliseconds(10000));
        };
        while (busy()) {
            loop_.pump(std::chrono::milliseconds(0));
            const auto p = c.engine->livePicture();
            if (p && p->data && p->length > 4) {
                // Every picture in the slot is a whole JPEG, and stays so while it is held.
                EXPECT_EQ(p->data[0], 0xFF);
                EXPECT_EQ(p->data[p->length - 1], 0xD9);
                ++seen;
            }
        }
        EXPECT_GT(seen, 0);
        EXPECT_TRUE(c.engine->CloseSession());
    }
}

}  // namespace
}  // namespace tespview::engine::test
