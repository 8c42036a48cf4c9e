// The viewer commands' control host: options, the built-in simulator, the session and events.
#include "ViewerHost.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

using platform::Variant;

// Parses connection options and runs one control against a server or a built-in simulator.
// ViewerHost::open copies the options into a new control, starts the session and pumps the loop
// until a session event arrives. The Sink is shared between host and control: the control's events
// reach it, and the host reads its counts and sets its handler. Either open or onEvent creates the
// sink, so a handler set before open also gets the opening events. describeError needs the control
// that open makes.
bool parseWholeNumber(const std::string& text, long low, long high, long& out) {
    // strtol would turn an empty text into 0 with nothing left over, which would pass wherever 0
    // is in range.
    if (text.empty())
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Text left after the digits, as in "80x", is refused. A number too big for long comes back as
    // the largest long and fails the callers' upper bounds. out is not touched on failure.
    if (*end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

int parseViewerOption(const char* command, const Args& args, std::size_t& i, ViewerOptions& o) {
    const std::string& name = args[i];
    static const char* const kNames[] = {"--host",  "--port", "--user",    "--password",
                                         "--proxy", "--http", "--priority"};
    bool known = false;
    for (const char* n : kNames)
        known = known || name == n;
    if (!known)
        return 0;
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tespview %s: %s needs a value\n", command, name.c_str());
        return -1;
    }
    // Moves i onto the value, so the caller's own step then reaches the next option. name still
    // refers to the option itself, as it is bound to the element and not to i.
    const std::string& value = args[++i];
    long n = 0;
    if (name == "--host") {
        o.host = value;
    } else if (name == "--port") {
        if (!parseWholeNumber(value, 1, 65535, n)) {
            std::fprintf(stderr, "tespview %s: --port wants 1 to 65535\n", command);
            return -1;
        }
        o.port = static_cast<int>(n);
    } else if (name == "--user") {
        o.user = value;
    } else if (name == "--password") {
        o.password = value;
    } else if (name == "--proxy") {
        // Splits at the last colon: "cache:8080" gives host "cache" and port 8080. A value with no
        // colon, or with nothing before it, is refused.
        const std::size_t colon = value.rfind(':');
        if (colon == std::string::npos || colon == 0 ||
            !parseWholeNumber(value.substr(colon + 1), 1, 65535, n)) {
            std::fprintf(stderr, "tespview %s: --proxy wants HOST:PORT\n", command);
            return -1;
        }
        o.proxyHost = value.substr(0, colon);
        o.proxyPort = static_cast<int>(n);
    } else if (name == "--http") {
        if (value != "10" && value != "11") {
            std::fprintf(stderr, "tespview %s: --http wants 10 or 11\n", command);
            return -1;
        }
        o.httpVersion = value == "11" ? 11 : 10;
    } else {
        // Only --priority is left here. The upper bound is what fits the int16_t that open() casts
        // it to.
        if (!parseWholeNumber(value, 0, 32767, n)) {
            std::fprintf(stderr, "tespview %s: --priority wants 0 to 32767\n", command);
            return -1;
        }
        o.priority = static_cast<int>(n);
    }
    return 1;
}

// Prints nothing itself: turns each event into its line and counts it.
class ViewerHost::Sink : public platform::EventSink {
  public:
    std::function<void(int32_t, const std::string&)> handler;
    std::map<int32_t, int> counts;

    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        // Counted before the handler is looked at, so eventCount works without one, and a handler
        // that asks for the count finds this event included.
        counts[id]++;
        if (!handler)
            return;
        const platform::MemberInfo* m = controlEventsInfo().find(id);
        std::string line = "event " + std::string(m != nullptr ? m->name : "?") + "(";
        for (std::size_t i = 0; i < args.size(); i++) {
            if (i > 0)
                line += ", ";
            if (args[i].type() == platform::VarType::Text) {
                // Null text prints as a bare null and empty text as "", so the two can be told
                // apart in the line.
                line += args[i].isNullText() ? "null" : "\"" + *args[i].asText() + "\"";
            } else {
                line += std::to_string(args[i].toInt32().value_or(0));  // 16 or 32 bits
            }
        }
        handler(id, line + ")");
    }
};

ViewerHost::ViewerHost(const char* command, ViewerOptions options)
    : command_(command), options_(std::move(options)) {}

// The session is closed while its server still exists, and the control goes before the simulator
// it may be connected to.
ViewerHost::~ViewerHost() {
    close();
    control_.reset();
    sim_.reset();
}

bool ViewerHost::open(std::chrono::milliseconds timeout) {
    if (options_.host.empty()) {
        simulator::SimulatorOptions so;
        so.cameras = 2;
        // Credentials given for the built-in server are the ones it then demands.
        so.user = options_.user;
        so.password = options_.password;
        sim_ = std::make_unique<simulator::Simulator>(so);
        if (sim_->start() != 0) {
            std::fprintf(stderr, "tespview %s: the built-in simulator could not start\n", command_);
            return false;
        }
        // Kept in options_, so a later open() on this host goes to the running simulator and does
        // not start another.
        options_.host = "127.0.0.1";
        options_.port = sim_->port();
        std::printf("simulator: listening on %s:%d\n", options_.host.c_str(), options_.port);
    }
    control_ = std::make_unique<CPLCtrlCtrl>();
    if (!sink_)
        sink_ = std::make_shared<Sink>();
    // Connected before OpenSession, so that no event of the opening is missed.
    control_->events().connect(sink_);
    CPLCtrlCtrl& c = *control_;
    c.setHost(options_.host);
    c.setPort(options_.port);
    c.setUser(options_.user);
    c.setPasswd(options_.password);
    // A proxy host name alone switches the proxy on. With no port given, the control keeps the
    // proxy port it already has.
    c.setEnableProxy(!options_.proxyHost.empty());
    c.setProxyHost(options_.proxyHost);
    if (options_.proxyPort > 0)
        c.setProxyPort(options_.proxyPort);
    c.setHttpVersion(static_cast<int16_t>(options_.httpVersion));
    c.setPriority(static_cast<int16_t>(options_.priority));
    c.setConnectTimeout(5);
    c.setRecvTimeout(10);
    // The base is taken before OpenSession: an event fired inside the call counts, while those of
    // an earlier opening do not.
    const int opened = eventCount(kEventNoticeSession);
    if (!c.controlSession().OpenSession()) {
        std::fprintf(stderr, "tespview %s: the session could not be started: %s\n", command_,
                     describeError().c_str());
        return false;
    }
    // Fails in two ways: no session event came in time, or one came but the control's status is
    // closed, so the event did not mean success.
    if (!pumpUntil([&] { return eventCount(kEventNoticeSession) > opened; }, timeout) ||
        c.getSessionStatus() == tespvSessionClose) {
        std::fprintf(stderr, "tespview %s: the session did not open: %s\n", command_,
                     describeError().c_str());
        return false;
    }
    return true;
}

void ViewerHost::close() {
    // control_ is null when open() was never called or the simulator did not start. The status
    // check makes a second close, such as the destructor's, do nothing.
    if (control_ && control_->getSessionStatus() != tespvSessionClose)
        control_->controlSession().CloseSession();
}

bool ViewerHost::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return loop_.runUntil(done, timeout);
}

void ViewerHost::onEvent(std::function<void(int32_t, const std::string&)> f) {
    if (!sink_)
        sink_ = std::make_shared<Sink>();
    // Replaces the earlier handler; an empty function stops the lines while the counting goes on.
    sink_->handler = std::move(f);
}

int ViewerHost::eventCount(int32_t id) const {
    if (!sink_)
        return 0;
    auto it = sink_->counts.find(id);
    return it == sink_->counts.end() ? 0 : it->second;
}

std::string ViewerHost::describeError() {
    const TespvError_t e = control_->getErrorCode();
    return std::to_string(static_cast<int>(e)) + " " + control_->GetErrorString(e);
}

}  // namespace tespview::tool
