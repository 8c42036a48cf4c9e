// Test fixture: a session engine on the test thread, driven against the in-process simulator.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/SessionEngine.h"
#include "platform/MessageLoop.h"
#include "tespview/Simulator.h"
#include "tests/engine/MessageDrain.h"

namespace tespview::engine::test {

// One fired event with its arguments, for comparing sequences.
struct Fired {
    std::string name;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    bool operator==(const Fired&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Fired& f) {
    return os << f.name << "(" << f.a << ", " << f.b << ", " << f.c << ")";
}

// Records every event; an optional hook runs inside the event, as a container's handler would.
class RecordingSink : public SessionEvents {
  public:
    std::vector<Fired> fired;
    std::function<void(const Fired&)> onEvent;

    void NoticeSession(int32_t id, int32_t info) override { add({"Session", id, info}); }
    void NoticeCamera(int32_t id, int16_t info) override { add({"Camera", id, info}); }
    void NoticeIO(int32_t id, int16_t i, int16_t m) override { add({"IO", id, i, m}); }
    void NoticePicture(int32_t cam, int16_t w, int16_t h) override { add({"Picture", cam, w, h}); }
    void NoticeAviFinished(int16_t code, const std::string&) override { add({"Avi", code}); }
    void NoticeHttpBuffer() override { add({"HttpBuffer"}); }
    void NoticeIO21(int32_t id, int16_t stat) override { add({"IO21", id, stat}); }

    // Events other than pictures, in order.
    std::vector<Fired> notices() const {
        std::vector<Fired> out;
        for (const auto& f : fired) {
            if (f.name != "Picture" && f.name != "HttpBuffer") {
                out.push_back(f);
            }
        }
        return out;
    }
    int count(const Fired& f) const {
        int n = 0;
        for (const auto& x : fired) {
            n += x == f ? 1 : 0;
        }
        return n;
    }

  private:
    void add(const Fired& f) {
        fired.push_back(f);
        if (onEvent) {
            onEvent(f);
        }
    }
};

inline const Fired kOpened{"Session", tespvNoticeSessionOpen, 0};
inline const Fired kClosed{"Session", tespvNoticeSessionClose, 0};
inline const Fired kAborted{"Session", tespvNoticeSessionAbort, 0};
inline const Fired kFailed{"Session", tespvNoticeSessionFail, 0};

// One control: its engine, its events and helpers that pump the test thread's loop.
struct Control {
    RecordingSink sink;
    std::unique_ptr<SessionEngine> engine;

    Control(int port, int16_t recvTimeout = 30) : engine(std::make_unique<SessionEngine>(sink)) {
        SessionSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.enableProxy = false;
        s.connectTimeout = 5;
        s.recvTimeout = recvTimeout;
        engine->setSettings(s);
    }
    void edit(const std::function<void(SessionSettings&)>& f) {
        SessionSettings s = engine->settings();
        f(s);
        engine->setSettings(s);
    }
    bool has(const Fired& f) const { return sink.count(f) > 0; }
    // Connection value of the open session, without the key; empty when none.
    std::string connectionId() {
        const auto line = engine->context().connectionId.get();
        const std::string key = "connection_id=";
        return line && line->rfind(key, 0) == 0 ? line->substr(key.size()) : std::string();
    }
};

class EngineTest : public ::testing::Test {
  protected:
    explicit EngineTest(simulator::SimulatorOptions options = fastOptions()) : sim_(options) {}

    static simulator::SimulatorOptions fastOptions() {
        simulator::SimulatorOptions o;
        o.cameras = 2;
        o.noticeSecondMs = 20;  // a 29-second notice wait lasts 0.58 s
        return o;
    }

    void SetUp() override { ASSERT_EQ(sim_.start(), 0); }
    void TearDown() override {
        controls_.clear();
        sim_.stop();
    }

    Control& addControl(int16_t recvTimeout = 30) {
        controls_.push_back(std::make_unique<Control>(sim_.port(), recvTimeout));
        return *controls_.back();
    }

    // Runs the test thread's message loop until done() holds; false after `ms`. done() is
    // also checked while no message arrives, for conditions outside the loop.
    bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            loop_.runUntil(done, std::chrono::milliseconds(5));
        }
        return true;
    }
    bool pumpUntilFired(Control& c, const Fired& f) {
        return pumpUntil([&] { return c.has(f); });
    }
    // Opens a session and waits for its outcome, which must be the open event.
    void openOrFail(Control& c) {
        const int opened = c.sink.count(kOpened);
        const int failed = c.sink.count(kFailed);
        ASSERT_TRUE(c.engine->OpenSession());
        ASSERT_TRUE(pumpUntil(
            [&] { return c.sink.count(kOpened) > opened || c.sink.count(kFailed) > failed; }));
        ASSERT_EQ(c.sink.count(kOpened), opened + 1) << "errorCode " << c.engine->errorCode();
    }
    // Number of requests of one command the server has received.
    int requestsOf(const std::string& command) const {
        int n = 0;
        for (const auto& r : sim_.requests()) {
            n += r.command == command ? 1 : 0;
        }
        return n;
    }
    // Handles every message posted to the test thread so far: what the workers posted before
    // now has been delivered, and an event that did not fire will not come from them.
    void drainPosted() { drain_.drain(loop_); }
    // Waits, pumping the loop, until the server has received n requests of a command.
    bool pumpUntilRequests(const std::string& command, int n) {
        return pumpUntil([&] { return requestsOf(command) >= n; });
    }

    simulator::Simulator sim_;
    platform::MessageLoop loop_;
    tespview::test::MessageDrain drain_;
    std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace tespview::engine::test
