// Notices from the server become session state and events, in order, on the test thread.
#include <chrono>

#include "EngineFixture.h"

namespace tespview::engine::test {
namespace {

using namespace std::chrono_literals;
using simulator::Fault;
using simulator::FaultAction;

const Fired kControlOk{"Session", tespvNoticeControlOK, 0};
const Fired kControlLost{"Session", tespvNoticeControlLost, 0};
const Fired kControlReject{"Session", tespvNoticeControlReject, 0};
const Fired kCamSelect{"Camera", tespvNoticeCamSelect, 0};
const Fired kCamChange{"Camera", tespvNoticeCamChange, 0};

class Notices : public EngineTest {
  protected:
    Notices() : EngineTest(options()) {}
    static simulator::SimulatorOptions options() {
        simulator::SimulatorOptions o = fastOptions();
        o.maxControlQueue = 1;
        return o;
    }
    std::string idOf(Control& c) {
        const std::string id = c.connectionId();
        if (!sim_.session(id)) {
            ADD_FAILURE() << "session not known to the server";
        }
        return id;
    }
    // Sends a notice that nothing else produces and waits for its event, so that every
    // notice sent before it has been handled.
    void sync(Control& c) {
        const std::size_t n = c.sink.count(kCamSelect);
        sim_.postNotice(idOf(c), 43, "camera_id=1\r\ncamera_type=QC-40\r\n");
        ASSERT_TRUE(
            pumpUntil([&] { return static_cast<std::size_t>(c.sink.count(kCamSelect)) > n; }));
    }
    std::vector<Fired> since(Control& c, std::size_t from) {
        std::vector<Fired> all = c.sink.notices();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
};

TEST_F(Notices, ControlRightAcrossThreeControls) {
    Control& a = addControl();
    Control& b = addControl();
    Control& c = addControl();
    openOrFail(a);
    openOrFail(b);
    openOrFail(c);

    ASSERT_EQ(protocol::GetCameraControl(&a.engine->context()), 0);
    ASSERT_TRUE(pumpUntilFired(a, kControlOk));
    EXPECT_EQ(a.engine->sessionState(), SessionState::ControlGranted);
    EXPECT_TRUE(a.engine->hasControl());

    ASSERT_EQ(protocol::GetCameraControl(&b.engine->context()), 0);
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& f : b.sink.fired) {
            if (f.name == "Session" && f.a == tespvNoticeControlWait)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(b.engine->sessionState(), SessionState::ControlWaiting);
    EXPECT_FALSE(b.engine->hasControl());

    // The queue holds one: the third request is refused.
    ASSERT_EQ(protocol::GetCameraControl(&c.engine->context()), 0);
    ASSERT_TRUE(pumpUntilFired(c, kControlReject));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);

    ASSERT_EQ(protocol::ReleaseCameraControl(&a.engine->context()), 0);
    ASSERT_TRUE(pumpUntilFired(a, kControlLost));
    ASSERT_TRUE(pumpUntilFired(b, kControlOk));
    EXPECT_EQ(a.engine->sessionState(), SessionState::Open);
    EXPECT_FALSE(a.engine->hasControl());
    EXPECT_EQ(b.engine->sessionState(), SessionState::ControlGranted);
    EXPECT_TRUE(b.engine->hasControl());

    for (Control* x : {&a, &b, &c}) {
        EXPECT_TRUE(x->engine->CloseSession());
        EXPECT_EQ(x->engine->sessionState(), SessionState::Closed);
        EXPECT_FALSE(x->engine->hasControl());
    }
}

TEST_F(Notices, WaitNoticeGivesWholeSecondsRoundedUp) {
    Control& c = addControl();
    openOrFail(c);
    const std::string id = idOf(c);
    const struct {
        const char* body;
        int32_t seconds;
    } cases[] = {{"wait_time=1500\r\n", 2},
                 {"wait_time=2000\r\n", 2},
                 {"wait_time=1\r\n", 1},
                 {"wait_time=0\r\n", 0},
                 {"other=1\r\n", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.body);
        const std::size_t from = c.sink.notices().size();
        sim_.postNotice(id, 33, k.body);
        sync(c);
        EXPECT_EQ(since(c, from),
                  (std::vector<Fired>{{"Session", tespvNoticeControlWait, k.seconds}, kCamSelect}));
    }
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(Notices, MovesReportOnlyChangedPositions) {
    Control& c = addControl();
    openOrFail(c);
    const std::string id = idOf(c);
    const std::size_t from = c.sink.notices().size();
    sim_.moveCamera(1, 100, -200, 3000);
    sync(c);
    EXPECT_EQ(since(c, from),
              (std::vector<Fired>{{"Camera", tespvNoticePTZBChange, 0}, kCamSelect}));
    EXPECT_EQ(c.engine->currentCamera().pan, 100);
    EXPECT_EQ(c.engine->currentCamera().tilt, -200);
    EXPECT_EQ(c.engine->currentCamera().zoom, 3000);

    // The same position again, as a 42: nothing is reported.
    const protocol::CameraInfo cam = c.engine->currentCamera();
    const char* const modes[] = {"auto", "manual", "far_fix", "dome", "one_shot"};
    std::string same =
        "pan=100\r\ntilt=-200\r\nzoom=3000\r\nfocus_value=" + std::to_string(cam.focusValue) +
        "\r\n";
    if (cam.focusMode >= 0 && cam.focusMode <= 4) {
        same += "focus_mode=" + std::string(modes[cam.focusMode]) + "\r\n";
    }
    const std::size_t mid = c.sink.notices().size();
    sim_.postNotice(id, 42, same);
    sync(c);
    EXPECT_EQ(since(c, mid), std::vector<Fired>{kCamSelect});

    sim_.postNotice(id, 42, "pan=1\r\ntilt=-200\r\nzoom=3000\r\nback_light=ON\r\n");
    const std::size_t last = c.sink.notices().size();
    sync(c);
    EXPECT_EQ(since(c, last),
              (std::vector<Fired>{{"Camera", tespvNoticePTZBChange, 1}, kCamSelect}));
    EXPECT_EQ(c.engine->currentCamera().backLight, 1);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(Notices, CameraSwitchCommitsInformationOfTheSwitchingNotice) {
    Control& c = addControl();
    openOrFail(c);
    const std::string id = idOf(c);
    const std::size_t from = c.sink.notices().size();
    sim_.postNotice(id, 43, "camera_id=2\r\ncamera_type=QC-50\r\npan_current_value=77\r\n");
    sim_.postNotice(id, 52, "i2=1\r\n");
    sim_.postNotice(id, 44, "camera_id=9\r\n");
    ASSERT_TRUE(pumpUntilFired(c, kCamChange));
    EXPECT_EQ(since(c, from), (std::vector<Fired>{kCamSelect,
                                                  {"IO", tespvNoticeIOInputChange, 2, 0},
                                                  {"IO21", tespvNoticeIOInputChange, 2},
                                                  kCamChange}));
    const protocol::CameraInfo cam = c.engine->currentCamera();
    EXPECT_EQ(cam.cameraId, 2);
    EXPECT_EQ(cam.pan, 77);
    EXPECT_EQ(std::string(cam.typeText), "QC-50");
    EXPECT_EQ(c.engine->contactTable().inputs[1], 1);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(Notices, SwitchOnThePowerOfTheCurrentCamera) {
    Control& c = addControl();
    openOrFail(c);
    EXPECT_EQ(c.engine->currentCamera().powerOn, 1);
    sim_.setCameraPower(1, false);
    sync(c);
    EXPECT_EQ(c.engine->currentCamera().powerOn, 0);
    sim_.setCameraPower(1, true);
    sync(c);
    EXPECT_EQ(c.engine->currentCamera().powerOn, 1);
    EXPECT_TRUE(c.engine->CloseSession());
}

// Contact notices: inputs fire both events, outputs only the second, motion both, in order.
TEST_F(Notices, ContactChangesFireInTheirOrder) {
    Control& c = addControl();
    openOrFail(c);
    const std::string id = idOf(c);
    const struct {
        const char* body;
        std::vector<Fired> events;
    } cases[] = {
        {"i3=1\r\n", {{"IO", 30, 4, 0}, {"IO21", 30, 4}}},
        {"i1=1\r\nd2=1\r\n",
         {{"IO", 30, 5, 0}, {"IO21", 30, 5}, {"IO", 31, 5, 2}, {"IO21", 31, 2}}},
        {"o8=1\r\n", {{"IO21", 32, 128}}},
        {"i1=0\r\no8=0\r\nd2=0\r\n",
         {{"IO", 30, 4, 2}, {"IO21", 30, 4}, {"IO21", 32, 0}, {"IO", 31, 4, 0}, {"IO21", 31, 0}}},
        {"i3=1\r\n", {}},  // no change
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.body);
        const std::size_t from = c.sink.notices().size();
        sim_.postNotice(id, 52, k.body);
        sync(c);
        std::vector<Fired> want = k.events;
        want.push_back(kCamSelect);
        EXPECT_EQ(since(c, from), want);
    }
    // Values the notices did not name kept their earlier values.
    const protocol::IoStatusSet t = c.engine->contactTable();
    EXPECT_EQ(t.inputs[2], 1);
    EXPECT_EQ(t.inputs[0], 0);
    EXPECT_EQ(t.outputs[7], 0);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(Notices, EachControlComparesItsOwnContactBits) {
    Control& a = addControl();
    openOrFail(a);
    const std::string idA = idOf(a);
    sim_.postNotice(idA, 52, "i1=1\r\n");
    sync(a);
    ASSERT_EQ(a.sink.count({"IO", 30, 1, 0}), 1);

    // b's session starts with every contact at 0: a's bits stay, so its unchanged input 1 is
    // no change ...
    Control& b = addControl();
    openOrFail(b);
    sim_.postNotice(idA, 52, "i1=1\r\n");
    sync(a);
    EXPECT_EQ(a.sink.count({"IO", 30, 1, 0}), 1);
    // ... and the change a reported is still a change for b.
    sim_.postNotice(idOf(b), 52, "i1=1\r\n");
    sync(b);
    EXPECT_EQ(b.sink.count({"IO", 30, 1, 0}), 1);
    EXPECT_TRUE(a.engine->CloseSession());
    EXPECT_TRUE(b.engine->CloseSession());
}

TEST_F(Notices, ContactBaselineComesFromTheOpen) {
    sim_.setInput(2, 1);
    sim_.setMotion(1, 1);
    Control& c = addControl();
    openOrFail(c);
    const protocol::IoStatusSet t = c.engine->contactTable();
    EXPECT_EQ(t.inputs[1], 1);
    EXPECT_EQ(t.motion[0], 1);
    // The server's own change of input 2 back to 0 is the first reported change.
    sim_.setInput(2, 0);
    ASSERT_TRUE(pumpUntilFired(c, {"IO21", 30, 0}));
    EXPECT_TRUE(c.engine->CloseSession());
}

// Notice waits that last their full 29 seconds, so that a notice the test posts is what ends
// the wait the loop has outstanding.
class HeldNotices : public EngineTest {
  protected:
    HeldNotices() : EngineTest(options()) {}
    static simulator::SimulatorOptions options() {
        simulator::SimulatorOptions o = fastOptions();
        o.noticeSecondMs = 1000;
        return o;
    }
    // Opens a session whose first notice wait the server holds, with nothing left to handle.
    void openWaiting(Control& c) {
        openOrFail(c);
        ASSERT_TRUE(pumpUntilRequests("GetNotice", 1));
        drainPosted();
    }
    // Waits, handling nothing, until n messages are queued.
    void waitQueued(std::size_t n) {
        ASSERT_TRUE(loop_.waitPending(
            [n](const platform::MessageLoop::Pending& p) { return p.posted >= n; }, 10000ms));
    }
};

TEST_F(HeldNotices, NoticesPostedBeforeAnAbortFireBeforeIt) {
    Control& c = addControl();
    openWaiting(c);
    const std::size_t from = c.sink.notices().size();
    // The wait that follows the notice is refused: the session aborts right after it.
    sim_.addFault(Fault::result(501, "GetNotice"));
    sim_.postNotice(c.connectionId(), 52, "i1=1\r\nd3=1\r\n");
    waitQueued(2);  // the notice and the abort, neither handled yet
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    const std::vector<Fired> all = c.sink.notices();
    EXPECT_EQ(std::vector<Fired>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()),
              (std::vector<Fired>{{"IO", tespvNoticeIOInputChange, 1, 0},
                                  {"IO21", tespvNoticeIOInputChange, 1},
                                  {"IO", tespvNoticeIOMotionDetectChange, 1, 4},
                                  {"IO21", tespvNoticeIOMotionDetectChange, 4},
                                  kAborted}));
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(HeldNotices, NoticesOfAClosedSessionAreDroppedAfterARestart) {
    Control& c = addControl();
    openWaiting(c);
    sim_.postNotice(c.connectionId(), 52, "i1=1\r\n");
    waitQueued(1);
    // Closed with the notice still queued; the restarted session runs when it is handled.
    EXPECT_TRUE(c.engine->CloseSession());
    ASSERT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
    drainPosted();
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kClosed}));
    // The restarted session's own notices are reported.
    sim_.setInput(2, 1);
    ASSERT_TRUE(pumpUntilFired(c, {"IO21", tespvNoticeIOInputChange, 2}));
    EXPECT_TRUE(c.engine->CloseSession());
}

// Notice waits that break without a reply: paced, and the server found lost when they keep
// breaking.
class BrokenNoticeWaits : public EngineTest {
  protected:
    static Fault resetEvery() {
        Fault f = Fault::act(FaultAction::ResetBeforeReply, "GetNotice");
        f.count = 0;
        return f;
    }
};

TEST_F(BrokenNoticeWaits, WaitsAfterAFailureArePacedAndEndInAnAbort) {
    Control& c = addControl(2);
    c.engine->setNoticeRetry({50ms, 5000ms, 600ms});
    openOrFail(c);
    ASSERT_TRUE(pumpUntilRequests("GetNotice", 1));
    const int before = requestsOf("GetNotice");
    sim_.addFault(resetEvery());
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    EXPECT_EQ(c.engine->errorCode(), tespvErrorServer);
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    // Failed waits at about 0, 50, 150, 350 and 750 ms, each sent twice (the transport
    // re-sends once), and the wait under way when the fault came. Without the pauses the
    // server would see thousands.
    EXPECT_LE(requestsOf("GetNotice") - before, 14);
}

TEST_F(BrokenNoticeWaits, AReplyBetweenFailuresStartsTheCountAgain) {
    Control& c = addControl(2);
    c.engine->setNoticeRetry({20ms, 5000ms, 300ms});
    openOrFail(c);
    ASSERT_TRUE(pumpUntilRequests("GetNotice", 1));
    // Fifteen rounds of a broken wait (sent twice) and a good one: together far longer than
    // the 300 ms, but never failing for long.
    for (int i = 0; i < 15; ++i) {
        Fault broken = Fault::act(FaultAction::ResetBeforeReply, "GetNotice");
        broken.count = 2;
        sim_.addFault(broken);
        sim_.addFault(Fault::delay(0, "GetNotice"));
    }
    ASSERT_TRUE(pumpUntil([&] { return sim_.pendingFaults() == 0 || c.has(kAborted); }, 20000));
    EXPECT_FALSE(c.has(kAborted));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
    sim_.setInput(3, 1);
    ASSERT_TRUE(pumpUntilFired(c, {"IO21", tespvNoticeIOInputChange, 4}));
    EXPECT_TRUE(c.engine->CloseSession());
}

// The pause after a failed wait ends as soon as the session stops, so neither the close nor
// the abort handler that joins the notice loop waits for it.
TEST_F(BrokenNoticeWaits, PauseEndsAtOnceOnCloseAndAbort) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "close");
        sim_.clearFaults();
        Control& c = addControl(2);
        c.engine->setNoticeRetry({30000ms, 30000ms, 600000ms});
        openOrFail(c);
        ASSERT_TRUE(c.engine->StartPicture());
        const int waits = requestsOf("GetNotice");
        sim_.addFault(resetEvery());
        ASSERT_TRUE(pumpUntilRequests("GetNotice", waits + 2));
        const auto t0 = std::chrono::steady_clock::now();
        if (abort) {
            Fault lost = Fault::act(FaultAction::ResetBeforeReply, "GetLiveImage");
            lost.count = 0;
            sim_.addFault(lost);
            ASSERT_TRUE(pumpUntilFired(c, kAborted));
        } else {
            EXPECT_TRUE(c.engine->CloseSession());
        }
        // Far less than the 30-second pause, however loaded the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        EXPECT_TRUE(c.engine->CloseSession());
    }
}

}  // namespace
}  // namespace tespview::engine::test
