// The notification window's handlers, driven by messages posted straight to it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "engine/Messages.h"
#include "platform/DebugOutput.h"
#include "platform/Switches.h"
#include "platform/Window.h"

namespace tespview::engine::test {
namespace {

// Drives a session engine's notification window with no server behind it and checks which events
// come out. Messages go into the window's queue, through the fixture's post helper or the engine's
// own posting calls, and nothing is handled until the message loop is pumped on the test thread.
// The handlers then report to a recording sink or a recorder hook, whose contents are compared
// with what was expected. The last two tests call engine setters directly and read the stored
// values back.
class NotifyWindowTest : public ::testing::Test {
  protected:
    void post(uint32_t msg, uintptr_t w, intptr_t l) {
        // A zero-length pump handles what is already queued, so the sink can be checked as soon as
        // this returns.
        ASSERT_TRUE(platform::postMessage(engine_.windowHandle(), msg, w, l));
        loop_.pump(std::chrono::milliseconds(0));
    }
    platform::MessageLoop loop_;
    tespview::test::MessageDrain drain_;
    // Declared before the engine because the engine's initializer takes it; members are built in
    // declaration order and destroyed in reverse.
    RecordingSink sink_;
    SessionEngine engine_{sink_};
};

TEST_F(NotifyWindowTest, PictureIsReportedForTheCurrentCameraOrAnyWithAChannel) {
    protocol::CameraInfo cam{};
    cam.cameraId = 1;
    engine_.setCurrentCamera(cam);
    // Width sits in the high 16 bits and height in the low 16. In the last row 0xFFFF0010 splits
    // into 0xFFFF, read as -1, and 0x0010, which is 16.
    const intptr_t size = (320 << 16) | 240;
    const struct {
        uintptr_t wParam;
        intptr_t lParam;
        std::vector<Fired> events;
    } cases[] = {
        {1, size, {{"Picture", 1, 320, 240}}},
        {0, size, {{"Picture", 1, 320, 240}}},              // no camera byte: the current camera
        {2, size, {}},                                      // another camera, no channel
        {2 | (1 << 16), size, {{"Picture", 2, 320, 240}}},  // with a channel, as named
        {1, static_cast<intptr_t>(0xFFFF0010), {{"Picture", 1, -1, 16}}},  // sizes are signed
    };
    for (const auto& k : cases) {
        sink_.fired.clear();
        post(MsgPicture, k.wParam, k.lParam);
        EXPECT_EQ(sink_.fired, k.events) << "wParam " << k.wParam;
    }
    // Once stopped, pictures still queued are not reported.
    engine_.CloseSession();
    sink_.fired.clear();
    post(MsgPicture, 1, size);
    EXPECT_TRUE(sink_.fired.empty());
}

TEST_F(NotifyWindowTest, TraceWritesMarkerLinesAndFiresTheBufferEvent) {
    std::string out;
    platform::setDebugOutputSink([&](std::string_view t) { out += t; });
    post(MsgTrace, 1, 0);
    post(MsgTrace, 2, 0);
    // Code 7 writes no marker line yet still fires the event, hence three events for two lines.
    post(MsgTrace, 7, 0);
    // The sink captures a local string by reference, so it must be removed before that string goes
    // out of scope.
    platform::setDebugOutputSink({});
    EXPECT_EQ(out, "---------Send--------\n---------Reply--------\n");
    EXPECT_EQ(sink_.count({"HttpBuffer"}), 3);
}

TEST_F(NotifyWindowTest, TransportTraceReachesTheNewestWindow) {
    RecordingSink second;
    SessionEngine newer(second);
    EXPECT_EQ(SessionEngine::lastWindowHandle(), newer.windowHandle());
    std::thread worker([] { platform::notifyTrace(2); });
    // Joining first guarantees that the worker's message is queued before the pump looks for it.
    worker.join();
    loop_.pump(std::chrono::milliseconds(0));
    EXPECT_EQ(second.count({"HttpBuffer"}), 1);
    EXPECT_EQ(sink_.count({"HttpBuffer"}), 0);
}

TEST_F(NotifyWindowTest, NoticesWithoutMeaningFireNothing) {
    for (uintptr_t code : {21u, 22u, 99u}) {
        post(MsgNotice, code, 5);
    }
    post(MsgNotice, kNoticeContactBaseline, 0x0102);
    EXPECT_TRUE(sink_.fired.empty());
}

TEST_F(NotifyWindowTest, RecordingEndIsReportedUnlessAbandonedAtStart) {
    engine_.postAviEnd(-2, "/tmp/a.avi");
    engine_.postAviEnd(0, "/tmp/b.avi");
    loop_.pump(std::chrono::milliseconds(0));
    EXPECT_EQ(sink_.fired, (std::vector<Fired>{{"Avi", 0}}));
}

class CountingRecorder : public RecordingHooks {
  public:
    int finished = 0;
    // Starts at a value no test expects, so reading 0 later proves that finishRecording stored it.
    int16_t lastCode = 99;
    bool isRecording() override { return false; }
    void finishRecording(int16_t code) override {
        ++finished;
        lastCode = code;
    }
    void recordPicture(const protocol::PictureBuffer&) override {}
};

TEST_F(NotifyWindowTest, DurationTimerFiresOnce) {
    CountingRecorder rec;
    engine_.setRecordingHooks(&rec);
    engine_.postDurationStart(5);
    ASSERT_TRUE(loop_.runUntil([&] { return rec.finished > 0; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(rec.lastCode, 0);
    // The window killed its timer when it fired: no second expiry can come.
    EXPECT_FALSE(platform::killTimer(engine_.windowHandle(), kDurationTimerId));
    // The wait above stopped at the first expiry; draining gives a second one the chance to show
    // up.
    drain_.drain(loop_);
    EXPECT_EQ(rec.finished, 1);
    // The recorder is a local that dies before the fixture's engine, so the engine must let go of
    // its pointer here.
    engine_.setRecordingHooks(nullptr);
}

TEST_F(NotifyWindowTest, StoppedDurationTimerNeverFires) {
    CountingRecorder rec;
    engine_.setRecordingHooks(&rec);
    engine_.postDurationStart(20);
    // Start and stop are both queued before any pumping, so the timer cannot expire between them.
    engine_.postDurationStop();
    drain_.drain(loop_);
    // Both messages are handled and no timer is left that could fire.
    EXPECT_FALSE(platform::killTimer(engine_.windowHandle(), kDurationTimerId));
    EXPECT_EQ(rec.finished, 0);
    engine_.setRecordingHooks(nullptr);
}

TEST(FrameRate, SetterRules) {
    platform::MessageLoop loop;
    RecordingSink sink;
    SessionEngine e(sink);
    const struct {
        int16_t set;
        int16_t rate;
        int32_t interval;
    } cases[] = {{30, 30, 33}, {7, 7, 142}, {1, 1, 1000}, {31, 1, 1000}, {-1, 1, 1000}, {0, 0, 10}};
    // Rows share one engine, so their order matters: 31 and -1 follow 1 and read back as 1.
    // Intervals are 1000 divided by the rate, rounded down (1000 / 7 gives 142), except that rate
    // 0 gives 10.
    for (const auto& k : cases) {
        e.setMaxFrameRate(k.set);
        EXPECT_EQ(e.maxFrameRate(), k.rate) << k.set;
        EXPECT_EQ(e.frameIntervalMs(), k.interval) << k.set;
    }
}

TEST(Mode, StoredMaskedOnlyWhileClosed) {
    platform::MessageLoop loop;
    RecordingSink sink;
    SessionEngine e(sink);
    e.setMode(0x80000003u);
    // Bit 1 is dropped and bits 0 and 31 are kept: 0x80000003 becomes 0x80000001.
    EXPECT_EQ(e.mode(), 0x80000001u);
    EXPECT_TRUE(e.sharedSlots());
}

}  // namespace
}  // namespace tespview::engine::test
