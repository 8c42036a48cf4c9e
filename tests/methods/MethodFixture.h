// Test fixture: a control driven through its dispatch interface against the simulator, with
// the test thread's message loop delivering its events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/CPLCtrlCtrl.h"
#include "control/ControlSession.h"
#include "platform/MessageLoop.h"
#include "protocol/CameraOperations.h"
#include "tespview/Simulator.h"
#include "tests/engine/MessageDrain.h"

namespace tespview::test {

using platform::DispStatus;
using platform::InvokeKind;
using platform::Variant;

// One fired event: its id and its arguments as integers (texts are kept apart).
struct Fired {
    int32_t id = 0;
    std::vector<int32_t> args;
    std::string text;
    bool operator==(const Fired& o) const { return id == o.id && args == o.args; }
};

inline std::ostream& operator<<(std::ostream& os, const Fired& f) {
    os << "event " << f.id << "(";
    for (std::size_t i = 0; i < f.args.size(); i++)
        os << (i ? ", " : "") << f.args[i];
    return os << ")";
}

class EventLog : public platform::EventSink {
  public:
    std::vector<Fired> fired;
    // Events must reach the container on its own thread: the one that made the log.
    const std::thread::id container = std::this_thread::get_id();
    int offThread = 0;

    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        offThread += std::this_thread::get_id() == container ? 0 : 1;
        Fired f;
        f.id = id;
        for (const Variant& v : args) {
            if (v.type() == platform::VarType::Text) {
                f.text = v.asText().value_or("");
            } else {
                // Events carry 16- and 32-bit integers; none is out of the 32-bit range.
                f.args.push_back(v.toInt32().value_or(INT32_MIN));
            }
        }
        fired.push_back(std::move(f));
    }
    int count(const Fired& f) const {
        int n = 0;
        for (const auto& x : fired)
            n += x == f ? 1 : 0;
        return n;
    }
    int countId(int32_t id) const {
        int n = 0;
        for (const auto& x : fired)
            n += x.id == id ? 1 : 0;
        return n;
    }
};

inline Fired session(int32_t code, int32_t info = 0) {
    return Fired{kEventNoticeSession, {code, info}, {}};
}

// An argument of a call: a value, or an out-argument whose value comes back.
struct Arg {
    Variant value;
    bool out = false;
};
inline Arg in(int32_t v) {
    return Arg{Variant::fromInt32(v)};
}
inline Arg inText(std::string s) {
    return Arg{Variant::fromText(std::move(s))};
}
inline Arg out() {
    return Arg{Variant(), true};
}
// A byte buffer of n bytes, passed by reference.
inline Arg buffer(std::size_t n) {
    return Arg{Variant::fromBytes(std::vector<uint8_t>(n)), true};
}

struct Result {
    DispStatus status = DispStatus::Ok;
    Variant value;
    std::vector<Variant> outs;  // every argument after the call, in order
};

inline constexpr int32_t kNoop = protocol::kNoOperation;

class MethodTest : public ::testing::Test {
  protected:
    explicit MethodTest(simulator::SimulatorOptions options = fastOptions()) : sim_(options) {}

    static simulator::SimulatorOptions fastOptions() {
        simulator::SimulatorOptions o;
        o.cameras = 2;
        o.noticeSecondMs = 20;  // a 29-second notice wait lasts 0.58 s
        return o;
    }

    void SetUp() override {
        ASSERT_EQ(sim_.start(), 0);
        ctl_ = std::make_unique<CPLCtrlCtrl>();
        log_ = std::make_shared<EventLog>();
        ctl_->events().connect(log_);
        set("host", Variant::fromText("127.0.0.1"));
        set("port", Variant::fromInt32(sim_.port()));
        set("enableProxy", Variant::fromBool(false));
        set("connectTimeout", Variant::fromInt32(5));
        set("recvTimeout", Variant::fromInt32(5));
    }
    void TearDown() override {
        EXPECT_EQ(log_->offThread, 0) << "events fired on a worker thread";
        ctl_.reset();
        sim_.stop();
    }

    Result call(const std::string& name, std::vector<Arg> args = {}) {
        Result r;
        auto id = ctl_->idOfName(name);
        EXPECT_TRUE(id.has_value()) << name;
        if (!id) {
            r.status = DispStatus::UnknownName;
            return r;
        }
        r.outs.resize(args.size());
        std::vector<Variant> values;
        for (std::size_t i = 0; i < args.size(); i++) {
            r.outs[i] = args[i].value;
            values.push_back(args[i].out ? Variant::byRef(&r.outs[i]) : args[i].value);
        }
        r.status = ctl_->invoke(*id, InvokeKind::Method, values, &r.value);
        EXPECT_EQ(r.status, DispStatus::Ok) << name;
        return r;
    }
    bool callBool(const std::string& name, std::vector<Arg> args = {}) {
        return call(name, std::move(args)).value.asBool();
    }
    Variant get(const std::string& name) {
        Variant v;
        auto id = ctl_->idOfName(name);
        EXPECT_TRUE(id.has_value()) << name;
        if (id) {
            EXPECT_EQ(ctl_->invoke(*id, InvokeKind::PropertyGet, {}, &v), DispStatus::Ok);
        }
        return v;
    }
    void set(const std::string& name, const Variant& v) {
        auto id = ctl_->idOfName(name);
        ASSERT_TRUE(id.has_value()) << name;
        Variant args[] = {v};
        ASSERT_EQ(ctl_->invoke(*id, InvokeKind::PropertyPut, args, nullptr), DispStatus::Ok);
    }
    int32_t errorCode() { return get("errorCode").asInt32(); }
    int32_t status() { return get("sessionStatus").asInt32(); }

    bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            loop_.runUntil(done, std::chrono::milliseconds(5));
        }
        return true;
    }
    // Handles every message posted to the test thread so far, so that an event that was
    // posted has fired.
    void drainPosted() { drain_.drain(loop_); }
    // Opens a session and waits for its outcome, which must be the open event.
    void open() {
        const int opened = log_->count(session(tespvNoticeSessionOpen));
        ASSERT_TRUE(callBool("OpenSession"));
        ASSERT_TRUE(pumpUntil([&] {
            return log_->count(session(tespvNoticeSessionOpen)) > opened ||
                   log_->count(session(tespvNoticeSessionFail)) > 0;
        }));
        ASSERT_EQ(log_->count(session(tespvNoticeSessionOpen)), opened + 1)
            << "errorCode " << errorCode();
    }
    // Asks for the control right and waits until its event has fired.
    void takeControl() {
        const int granted = log_->count(session(tespvNoticeControlOK));
        ASSERT_TRUE(callBool("GetControl"));
        ASSERT_TRUE(
            pumpUntil([&] { return log_->count(session(tespvNoticeControlOK)) > granted; }));
        ASSERT_EQ(status(), tespvSessionControlOK);
    }
    // Requests other than the notice loop's waits.
    int commandRequests() const {
        int n = 0;
        for (const auto& r : sim_.requests())
            n += r.command != "GetNotice" ? 1 : 0;
        return n;
    }
    int requestsOf(const std::string& command) const {
        int n = 0;
        for (const auto& r : sim_.requests())
            n += r.command == command ? 1 : 0;
        return n;
    }
    std::string lastTarget(const std::string& command) const {
        std::string t;
        for (const auto& r : sim_.requests())
            if (r.command == command)
                t = r.target;
        return t;
    }

    simulator::Simulator sim_;
    platform::MessageLoop loop_;
    MessageDrain drain_;
    std::unique_ptr<CPLCtrlCtrl> ctl_;
    std::shared_ptr<EventLog> log_;
};

}  // namespace tespview::test
