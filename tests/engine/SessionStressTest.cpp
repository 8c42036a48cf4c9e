// Open, close, restart and abort racing notices and each other: no hang, nothing left behind.
#include <set>

#include "EngineFixture.h"

namespace tespview::engine::test {
namespace {

using simulator::Fault;

class SessionStress : public EngineTest {
  protected:
    // Aborted sessions stay known to the server until the next closeAllSessions.
    SessionStress() : EngineTest(options()) {}
    static simulator::SimulatorOptions options() {
        simulator::SimulatorOptions o = fastOptions();
        o.maxClients = 1000;
        return o;
    }
};

TEST_F(SessionStress, TwoHundredCyclesLeaveNoSessionBehind) {
    Control& a = addControl(2);
    Control& b = addControl(2);
    int opened = 0;
    std::set<std::string> abandoned;  // sessions dropped without telling the server
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        Control& c = i % 2 ? a : b;
        c.sink.fired.clear();
        sim_.setInput(1 + i % 8, (i / 8) % 2);  // a notice racing whatever happens next
        switch (i % 5) {
            case 0:  // open and close
                openOrFail(c);
                ++opened;
                EXPECT_TRUE(c.engine->CloseSession());
                break;
            case 1:  // close while the open thread still works
                ASSERT_TRUE(c.engine->OpenSession());
                EXPECT_TRUE(c.engine->CloseSession());
                break;
            case 2:  // abort by the server, then restart and close
                openOrFail(c);
                ++opened;
                abandoned.insert(c.connectionId());
                sim_.addFault(Fault::result(501, "GetNotice"));
                ASSERT_TRUE(pumpUntil([&] { return c.has(kAborted); }));
                EXPECT_TRUE(c.engine->RestartSession()) << c.engine->errorCode();
                EXPECT_TRUE(c.engine->CloseSession());
                break;
            case 3:  // restart of an open session, then close from inside the next event
                openOrFail(c);
                ++opened;
                EXPECT_TRUE(c.engine->RestartSession());
                c.sink.onEvent = [&](const Fired& f) {
                    if (f.name == "IO21") {
                        c.engine->CloseSession();
                    }
                };
                sim_.setInput(1, 1 - sim_.contacts().inputs[0]);
                ASSERT_TRUE(pumpUntil([&] { return c.has(kClosed); }));
                c.sink.onEvent = nullptr;
                break;
            case 4:  // server closes the session; restart races the loop's abort
                openOrFail(c);
                ++opened;
                sim_.closeAllSessions();
                ASSERT_TRUE(
                    pumpUntil([&] { return c.engine->sessionState() == SessionState::Closed; }));
                c.engine->RestartSession();
                EXPECT_TRUE(c.engine->CloseSession());
                break;
        }
        EXPECT_EQ(c.engine->sessionState(), SessionState::Closed);
        EXPECT_FALSE(c.engine->hasControl());
    }
    sim_.clearFaults();
    // Late ends of opens that a close overtook undo themselves once handled. The server may
    // keep the sessions the aborts dropped, and those whose open reply the close cut off, so
    // the client never learnt their identifier (it never sent it).
    auto clientLearnt = [&](const std::string& id) {
        for (const auto& r : sim_.requests()) {
            if (r.target.find("connection_id=" + id) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto& s : sim_.sessions()) {
            if (!abandoned.count(s.connectionId) && clientLearnt(s.connectionId)) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_GT(opened, 100);
}

}  // namespace
}  // namespace tespview::engine::test
