// Session lifecycle against the simulator: open, close, restart, failures and aborts.
#include <algorithm>
#include <chrono>
#include <thread>

#include "EngineFixture.h"

namespace tespview::engine::test {
namespace {

using simulator::Fault;
using simulator::FaultAction;

class SessionLifecycle : public EngineTest {
  protected:
    // Opens a session and makes its next notice wait fail: returns with the abort queued but
    // not handled, the session already closed.
    void abortQueued(Control& c) {
        openOrFail(c);
        loop_.pump(std::chrono::milliseconds(0));
        sim_.addFault(Fault::result(501, "GetNotice"));
        ASSERT_TRUE(
            loop_.waitPending([](const platform::MessageLoop::Pending& p) { return p.posted >= 1; },
                              std::chrono::milliseconds(10000)));
        ASSERT_EQ(c.engine->sessionState(), SessionState::Closed);
    }
};

TEST_F(SessionLifecycle, OpenThenCloseFiresOpenAndClose) {
    Control& c = addControl();
    openOrFail(c);
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
    EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
    ASSERT_EQ(sim_.sessions().size(), 1u);
    EXPECT_EQ(c.engine->currentCamera().cameraId, 1);
    // The start-of-session queries ran, in their order, after the open.
    std::vector<std::string> order;
    for (const auto& r : sim_.requests()) {
        if (r.command != "GetNotice" && r.command != "GetLiveImage") {
            order.push_back(r.command);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"OpenCameraServer", "GetCameraList", "GetPresetList",
                                               "ExternalIOStatus", "GetCameraInfo"}));

    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kClosed}));
    EXPECT_TRUE(sim_.sessions().empty());
    EXPECT_EQ(requestsOf("CloseCameraServer"), 1);
}

TEST_F(SessionLifecycle, SecondOpenStartsNothing) {
    Control& c = addControl();
    ASSERT_TRUE(c.engine->OpenSession());
    EXPECT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilFired(c, kOpened));
    EXPECT_TRUE(c.engine->OpenSession());
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_EQ(requestsOf("OpenCameraServer"), 1);
    EXPECT_EQ(c.sink.count(kOpened), 1);
}

TEST_F(SessionLifecycle, CloseWithoutSessionFiresNothing) {
    Control& c = addControl();
    EXPECT_TRUE(c.engine->CloseSession());
    loop_.pump(std::chrono::milliseconds(0));
    EXPECT_TRUE(c.sink.fired.empty());
    EXPECT_EQ(sim_.requestCount(), 0u);
}

// Failures found before anything is sent, and refusals by the server.
TEST_F(SessionLifecycle, FailedOpensReportTheirCause) {
    struct Case {
        const char* what;
        std::function<void(SessionSettings&)> edit;
        TespvError_t error;
        bool sendsRequest;
    };
    const Case cases[] = {
        {"empty host", [](SessionSettings& s) { s.host.clear(); }, tespvErrorInvalidHost, false},
        {"password without user", [](SessionSettings& s) { s.passwd = "x"; }, tespvErrorInvalidUser,
         false},
        {"user without password", [](SessionSettings& s) { s.user = "x"; }, tespvErrorInvalidPasswd,
         false},
        {"closed port", [](SessionSettings& s) { s.port = 1; }, tespvErrorConnect, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim_.clearRequests();
        Control& c = addControl();
        c.edit(k.edit);
        EXPECT_TRUE(c.engine->OpenSession());
        ASSERT_TRUE(pumpUntilFired(c, kFailed));
        EXPECT_EQ(c.engine->errorCode(), k.error);
        EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
        EXPECT_EQ(sim_.requestCount() > 0, k.sendsRequest);
        // A failed open leaves nothing to close.
        EXPECT_TRUE(c.engine->CloseSession());
        EXPECT_EQ(c.sink.notices(), std::vector<Fired>{kFailed});
    }
}

TEST_F(SessionLifecycle, ServerRefusalsMapToPublicCodes) {
    struct Case {
        Fault fault;
        TespvError_t error;
    };
    const Case cases[] = {
        {Fault::status(401, "OpenCameraServer"), tespvErrorNeedAuth},
        {Fault::status(403, "OpenCameraServer"), tespvErrorRestrictedHost},
        {Fault::result(503, "OpenCameraServer"), tespvErrorTooManyClients},
        {Fault::result(500, "OpenCameraServer"), tespvErrorServer},
        {Fault::result(501, "GetCameraList"), tespvErrorSessionClosed},
        {Fault::result(500, "ExternalIOStatus"), tespvErrorServer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault.command + " " + std::to_string(k.error));
        sim_.clearFaults();
        sim_.addFault(k.fault);
        Control& c = addControl();
        EXPECT_TRUE(c.engine->OpenSession());
        ASSERT_TRUE(pumpUntilFired(c, kFailed));
        EXPECT_EQ(c.engine->errorCode(), k.error);
        // A failed start-of-session query closed the session at the server first.
        EXPECT_TRUE(sim_.sessions().empty());
    }
}

TEST_F(SessionLifecycle, ErrorsGoToTheControlsSlotWhenGiven) {
    std::atomic<TespvError_t> slot{tespvErrorOK};
    RecordingSink sink;
    SessionEngine e(sink, &slot);
    SessionSettings s;  // no host
    e.setSettings(s);
    ASSERT_TRUE(e.OpenSession());
    ASSERT_TRUE(pumpUntil([&] { return sink.count(kFailed) > 0; }));
    EXPECT_EQ(slot.load(), tespvErrorInvalidHost);
    EXPECT_EQ(e.errorCode(), tespvErrorInvalidHost);
}

TEST_F(SessionLifecycle, FailedOpenCanBeRetriedWithoutClose) {
    Control& c = addControl();
    sim_.addFault(Fault::result(503, "OpenCameraServer"));
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilFired(c, kFailed));
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilFired(c, kOpened));
    EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(SessionLifecycle, AuthenticatedOpen) {
    simulator::SimulatorOptions o = fastOptions();
    o.user = "admin";
    o.password = "secret";
    simulator::Simulator sim(o);
    ASSERT_EQ(sim.start(), 0);
    Control c(sim.port());
    c.edit([](SessionSettings& s) {
        s.user = "admin";
        s.passwd = "wrong";
    });
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntil([&] { return c.has(kFailed); }));
    EXPECT_EQ(c.engine->errorCode(), tespvErrorNeedAuth);
    c.edit([](SessionSettings& s) { s.passwd = "secret"; });
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntil([&] { return c.has(kOpened) || c.sink.count(kFailed) > 1; }));
    ASSERT_TRUE(c.has(kOpened)) << c.engine->errorCode();
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(SessionLifecycle, GrantedPriorityIsKept) {
    Control& c = addControl();
    c.edit([](SessionSettings& s) { s.priority = 5; });
    openOrFail(c);
    EXPECT_EQ(c.engine->sessionPriority(), 5);
    EXPECT_EQ(c.engine->priority(), 5);
    ASSERT_EQ(sim_.sessions().size(), 1u);
    EXPECT_EQ(sim_.sessions()[0].priority, 5);
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_EQ(c.engine->sessionPriority(), 0);
}

TEST_F(SessionLifecycle, CloseDuringStalledOpenWaitsAndFiresNoClose) {
    Control& c = addControl();
    sim_.addFault(Fault::stall(-1, "OpenCameraServer"));
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(sim_.waitForRequests(1, 5000));
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_TRUE(c.sink.fired.empty());
    // The open that CloseSession cut short reports its failure afterwards.
    ASSERT_TRUE(pumpUntilFired(c, kFailed));
    EXPECT_EQ(c.sink.notices(), std::vector<Fired>{kFailed});
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    // And the control opens normally afterwards.
    openOrFail(c);
    EXPECT_TRUE(c.engine->CloseSession());
}

// A close while the open thread waits in a start-of-session query on the command connection:
// the query is cut at once (the close request never shares that connection with it), the
// session ends at the server, and the open reports its failure afterwards.
TEST_F(SessionLifecycle, CloseDuringTheOpensQueriesCutsThemShort) {
    Control& c = addControl(30);
    sim_.addFault(Fault::stall(-1, "GetCameraList"));
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilRequests("GetCameraList", 1));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.engine->CloseSession());
    // Far below the 30-second receive time-out of the stalled query.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(sim_.sessions().empty());
    EXPECT_EQ(requestsOf("CloseCameraServer"), 1);
    ASSERT_TRUE(pumpUntilFired(c, kFailed));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    openOrFail(c);
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(SessionLifecycle, OpenEndHandledAfterCloseUndoesTheOpen) {
    Control& c = addControl();
    ASSERT_TRUE(c.engine->OpenSession());
    // Without handling anything, wait for the open thread's two messages: the contact
    // baseline and the end of the open.
    ASSERT_TRUE(
        loop_.waitPending([](const platform::MessageLoop::Pending& p) { return p.posted >= 2; },
                          std::chrono::milliseconds(10000)));
    EXPECT_TRUE(c.engine->CloseSession());
    ASSERT_TRUE(pumpUntilFired(c, kFailed));
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kClosed, kFailed}));
    EXPECT_EQ(c.engine->errorCode(), tespvErrorSessionClosed);
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    EXPECT_TRUE(sim_.sessions().empty());
}

// An open whose end is posted but not yet handled is still an open in progress, also after an
// earlier session was closed: a second OpenSession then starts nothing.
TEST_F(SessionLifecycle, OpenAgainBeforeTheOpenEndIsHandledStartsNothing) {
    Control& c = addControl();
    openOrFail(c);
    EXPECT_TRUE(c.engine->CloseSession());
    drainPosted();
    ASSERT_TRUE(c.engine->OpenSession());
    // The contact baseline and the end of the open, neither handled.
    ASSERT_TRUE(
        loop_.waitPending([](const platform::MessageLoop::Pending& p) { return p.posted >= 2; },
                          std::chrono::milliseconds(10000)));
    EXPECT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntil([&] { return c.sink.count(kOpened) == 2; }));
    drainPosted();
    EXPECT_EQ(requestsOf("OpenCameraServer"), 2);
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kClosed, kOpened}));
    EXPECT_EQ(sim_.sessions().size(), 1u);
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_TRUE(sim_.sessions().empty());
}

// The end of an open that CloseSession cut short belongs to that open: handled after a newer
// OpenSession, it neither fails nor opens the newer one, whose own outcome follows.
TEST_F(SessionLifecycle, EndOfAClosedOpenLeavesTheNextOpenAlone) {
    for (const bool reachedServer : {false, true}) {
        SCOPED_TRACE(reachedServer ? "the closed open got through" : "the closed open failed");
        sim_.clearFaults();
        // Nothing of the last round left in the queue, so that the count below is this open's.
        drainPosted();
        Control& c = addControl();
        if (reachedServer) {
            // The open completes before the close, which comes before its end is handled: its
            // last query has reached the server and the baseline and the end have been posted.
            const int infosBefore = requestsOf("GetCameraInfo");
            ASSERT_TRUE(c.engine->OpenSession());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (requestsOf("GetCameraInfo") == infosBefore &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GT(requestsOf("GetCameraInfo"), infosBefore);
            ASSERT_TRUE(loop_.waitPending(
                [](const platform::MessageLoop::Pending& p) { return p.posted >= 2; },
                std::chrono::milliseconds(10000)));
        } else {
            sim_.addFault(Fault::stall(-1, "OpenCameraServer"));
            const int opens = requestsOf("OpenCameraServer");
            ASSERT_TRUE(c.engine->OpenSession());
            ASSERT_TRUE(pumpUntilRequests("OpenCameraServer", opens + 1));
        }
        EXPECT_TRUE(c.engine->CloseSession());
        const std::vector<Fired> beforeOpen = c.sink.notices();
        // The open event comes only once the open has run to its end, its last query included.
        const int infos = requestsOf("GetCameraInfo");
        int infosAtOpen = -1;
        c.sink.onEvent = [&](const Fired& f) {
            if (f == kOpened)
                infosAtOpen = requestsOf("GetCameraInfo");
        };
        // Opened again before the closed open's end is handled.
        ASSERT_TRUE(c.engine->OpenSession());
        ASSERT_TRUE(pumpUntil([&] { return c.has(kOpened) || c.has(kFailed); }));
        drainPosted();
        c.sink.onEvent = nullptr;
        EXPECT_EQ(infosAtOpen, infos + 1);
        std::vector<Fired> expected = beforeOpen;
        expected.push_back(kOpened);
        EXPECT_EQ(c.sink.notices(), expected);
        EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
        EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
        EXPECT_EQ(sim_.sessions().size(), 1u);
        // The open session works: its notice loop reports a contact.
        sim_.setInput(5, 1);
        ASSERT_TRUE(pumpUntilFired(c, {"IO21", tespvNoticeIOInputChange, 16}));
        EXPECT_TRUE(c.engine->CloseSession());
        sim_.setInput(5, 0);
    }
}

TEST_F(SessionLifecycle, RestartWhileOpenSendsNothing) {
    Control& c = addControl();
    openOrFail(c);
    const int opens = requestsOf("OpenCameraServer");
    EXPECT_TRUE(c.engine->RestartSession());
    EXPECT_EQ(requestsOf("OpenCameraServer"), opens);
    EXPECT_TRUE(c.engine->CloseSession());
}

// A restart while an open is under way leaves the context to the open thread: nothing is sent,
// and the open's own outcome follows.
TEST_F(SessionLifecycle, RestartWhileOpeningSendsNothing) {
    Control& c = addControl();
    sim_.addFault(Fault::delay(300, "OpenCameraServer"));
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilRequests("OpenCameraServer", 1));
    EXPECT_TRUE(c.engine->RestartSession());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
    ASSERT_TRUE(pumpUntil([&] { return c.has(kOpened) || c.has(kFailed); }));
    drainPosted();
    EXPECT_EQ(c.sink.notices(), std::vector<Fired>{kOpened});
    EXPECT_EQ(requestsOf("OpenCameraServer"), 1);
    EXPECT_EQ(sim_.sessions().size(), 1u);
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_TRUE(sim_.sessions().empty());
}

TEST_F(SessionLifecycle, RestartWithEmptyHostFails) {
    Control& c = addControl();
    c.edit([](SessionSettings& s) { s.host.clear(); });
    EXPECT_FALSE(c.engine->RestartSession());
    EXPECT_EQ(c.engine->errorCode(), tespvErrorInvalidHost);
}

// Ways a running session loses its server; each aborts it with errorCode 1.
TEST_F(SessionLifecycle, LostServerAbortsAndRestartReopens) {
    struct Case {
        const char* what;
        std::function<void(simulator::Simulator&)> breakIt;
    };
    const Case cases[] = {
        {"notice wait refused",
         [](simulator::Simulator& s) { s.addFault(Fault::result(501, "GetNotice")); }},
        {"notice reply cut",
         [](simulator::Simulator& s) {
             s.addFault(Fault::act(FaultAction::CutMidBody, "GetNotice"));
         }},
        {"notice reply reset",
         [](simulator::Simulator& s) {
             s.addFault(Fault::act(FaultAction::ResetMidBody, "GetNotice"));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim_.clearFaults();
        Control& c = addControl(2);  // short notice waits, so the fault is met soon
        openOrFail(c);
        k.breakIt(sim_);
        ASSERT_TRUE(pumpUntilFired(c, kAborted));
        EXPECT_EQ(c.engine->errorCode(), tespvErrorServer);
        EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
        EXPECT_FALSE(c.engine->hasControl());

        const std::size_t before = c.sink.fired.size();
        ASSERT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
        EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
        EXPECT_FALSE(c.engine->fetchingPictures());
        loop_.pump(std::chrono::milliseconds(0));
        EXPECT_EQ(c.sink.fired.size(), before);  // a restart fires nothing
        EXPECT_TRUE(c.engine->CloseSession());
        EXPECT_EQ(c.sink.notices().back(), kClosed);
    }
}

TEST_F(SessionLifecycle, RestartBeforeTheAbortIsHandledKeepsTheNewSession) {
    Control& c = addControl(2);
    // Restart as soon as the abort is queued, before the window has handled it.
    abortQueued(c);
    ASSERT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    // The late abort left the restarted session and its notice loop alone.
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
    sim_.setInput(4, 1);
    ASSERT_TRUE(pumpUntilFired(c, {"IO21", tespvNoticeIOInputChange, 8}));
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(SessionLifecycle, OpenBeforeTheAbortIsHandledEndsTheAbortedSessionAndOpens) {
    Control& c = addControl(2);
    // Open as soon as the abort is queued, before the window has handled it.
    abortQueued(c);
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntil([&] { return c.sink.count(kOpened) == 2 || c.has(kFailed); }));
    // The abort is reported, then the new session's outcome.
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kAborted, kOpened}));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
    EXPECT_EQ(c.engine->errorCode(), tespvErrorOK);
    EXPECT_EQ(requestsOf("OpenCameraServer"), 2);
    // The new session has its own notice loop.
    sim_.setInput(4, 1);
    ASSERT_TRUE(pumpUntilFired(c, {"IO21", tespvNoticeIOInputChange, 8}));
    EXPECT_TRUE(c.engine->CloseSession());
}

TEST_F(SessionLifecycle, StoppedServerAbortsTheSession) {
    Control& c = addControl(2);
    openOrFail(c);
    sim_.stop();
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    EXPECT_EQ(c.engine->errorCode(), tespvErrorServer);
    // The abandoned session needs no close at the server: CloseSession fires nothing.
    EXPECT_TRUE(c.engine->CloseSession());
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kAborted}));
}

TEST_F(SessionLifecycle, ServerClosedSessionKeepsOpenAsideUntilRestart) {
    Control& c = addControl();
    openOrFail(c);
    ASSERT_TRUE(pumpUntilRequests("GetNotice", 1));
    // Keep the notice wait that follows notice 23 silent, so the loop does not abort.
    sim_.addFault(Fault::stall(-1, "GetNotice"));
    sim_.closeSession(sim_.sessions().at(0).connectionId);
    ASSERT_TRUE(pumpUntilFired(c, kClosed));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    EXPECT_EQ(c.engine->sessionPriority(), 0);

    const int opens = requestsOf("OpenCameraServer");
    EXPECT_TRUE(c.engine->OpenSession());
    EXPECT_EQ(requestsOf("OpenCameraServer"), opens);

    ASSERT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
    EXPECT_EQ(c.engine->sessionState(), SessionState::Open);
    EXPECT_EQ(requestsOf("OpenCameraServer"), opens + 1);
    EXPECT_EQ(sim_.sessions().size(), 1u);
    EXPECT_TRUE(c.engine->CloseSession());
}

// Milliseconds since start.
int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST_F(SessionLifecycle, CloseReleasesBlockedWorkersAtOnce) {
    Control& c = addControl(30);
    openOrFail(c);
    ASSERT_TRUE(pumpUntilRequests("GetNotice", 1));
    // The next notice wait stays silent: the notice loop blocks in it for up to 30 s.
    sim_.addFault(Fault::stall(-1, "GetNotice"));
    ASSERT_TRUE(pumpUntilRequests("GetNotice", 2));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.engine->CloseSession());
    const int64_t ms = msSince(t0);
    RecordProperty("close_ms", static_cast<int>(ms));
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    // At once: far below the receive time-out the blocked wait would otherwise run out.
    EXPECT_LT(ms, 5000);
}

TEST_F(SessionLifecycle, CloseWithSilentServerEndsWithinTwoReceiveTimeouts) {
    Control& c = addControl(2);
    openOrFail(c);
    // From now on the server takes requests and never answers.
    Fault silent = Fault::stall(-1);
    silent.count = -1;
    sim_.addFault(silent);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.engine->CloseSession());
    const int64_t ms = msSince(t0);
    RecordProperty("close_ms", static_cast<int>(ms));
    // The close request timed out: reported only through errorCode.
    EXPECT_EQ(c.engine->errorCode(), tespvErrorSessionClosed);
    EXPECT_EQ(c.sink.notices().back(), kClosed);
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
    // The close request went out on the kept command connection; its time-out (2 s) may mean a
    // socket that died unseen, so it goes out once more on a new connection and times out
    // again: two receive time-outs, and a margin for a loaded machine.
    EXPECT_GE(ms, 3900);
    EXPECT_LT(ms, 5500);
    EXPECT_EQ(requestsOf("CloseCameraServer"), 2);
}

// A server that freezes (takes requests and never answers) while pictures are fetched is found
// lost after two receive time-outs: the fetch that timed out on its kept connection goes out
// once more on a new one.
TEST_F(SessionLifecycle, FrozenServerIsFoundLostAfterTwoTimeOuts) {
    Control& c = addControl(2);
    openOrFail(c);
    ASSERT_TRUE(c.engine->StartPicture()) << c.engine->errorCode();
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(c.sink.fired.begin(), c.sink.fired.end(),
                           [](const Fired& f) { return f.name == "Picture"; });
    }));
    Fault silent = Fault::stall(-1);
    silent.count = -1;
    sim_.addFault(silent);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntilFired(c, kAborted));
    const int64_t ms = msSince(t0);
    RecordProperty("lost_ms", static_cast<int>(ms));
    EXPECT_GE(ms, 3900);
    EXPECT_LT(ms, 5500);
    EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
}

TEST_F(SessionLifecycle, NoEventsAfterClose) {
    Control& c = addControl();
    openOrFail(c);
    // Keep notices coming while the session closes.
    for (int i = 0; i < 20; ++i) {
        sim_.setInput(1 + i % 8, i % 2);
    }
    EXPECT_TRUE(c.engine->CloseSession());
    const std::size_t atClose = c.sink.fired.size();
    EXPECT_EQ(c.sink.fired.back(), kClosed);
    // The loops have ended: everything they posted is queued already.
    drainPosted();
    EXPECT_EQ(c.sink.fired.size(), atClose);
}

TEST_F(SessionLifecycle, DestroyingOpenControlClosesIt) {
    Control& c = addControl();
    openOrFail(c);
    controls_.clear();
    EXPECT_TRUE(sim_.sessions().empty());
}

TEST_F(SessionLifecycle, DestroyingRestartedControlClosesIt) {
    // A restart after a close reopens without an open thread.
    Control& c = addControl();
    openOrFail(c);
    EXPECT_TRUE(c.engine->CloseSession());
    ASSERT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
    ASSERT_EQ(sim_.sessions().size(), 1u);
    controls_.clear();
    EXPECT_TRUE(sim_.sessions().empty());
}

TEST_F(SessionLifecycle, CloseFromInsideAnEvent) {
    Control& c = addControl();
    c.sink.onEvent = [&](const Fired& f) {
        if (f == kOpened) {
            c.engine->CloseSession();
        }
    };
    ASSERT_TRUE(c.engine->OpenSession());
    ASSERT_TRUE(pumpUntilFired(c, kClosed));
    EXPECT_EQ(c.sink.notices(), (std::vector<Fired>{kOpened, kClosed}));
    EXPECT_TRUE(sim_.sessions().empty());
}

}  // namespace
}  // namespace tespview::engine::test
