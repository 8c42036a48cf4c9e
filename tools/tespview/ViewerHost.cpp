// The viewer commands' control: options, properties, the built-in simulator, session and events.
#include "ViewerHost.h"

#include <cstdio>
#include <map>

#include "Diagnosis.h"
#include "Interrupt.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

using platform::Variant;

int parseViewerOption(const char* command, const Args& args, std::size_t& i, ViewerOptions& o) {
    const std::string& name = args[i];
    static const char* const kNames[] = {"--host",     "--port",          "--user",
                                         "--password", "--password-file", "--proxy",
                                         "--http",     "--priority",      "--timeout"};
    bool known = false;
    for (const char* n : kNames)
        known = known || name == n;
    if (!known)
        return 0;
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tespview %s: %s needs a value\n", command, name.c_str());
        return -1;
    }
    return applyConnectionOption(command, name, args[++i], o) ? 1 : -1;
}

// Turns each event into its record, counts it and hands it on; prints nothing itself.
class ViewerHost::Sink : public platform::EventSink {
  public:
    explicit Sink(ViewerHost& host) : host_(host) {}

    std::function<void(int32_t, const std::string&)> lineHandler;
    std::function<void(const EventRecord&)> recordHandler;
    std::map<int32_t, int> counts;
    std::map<std::pair<int32_t, int64_t>, int> codeCounts;

    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        counts[id]++;
        if (!args.empty())
            codeCounts[{id, numberOf(args[0])}]++;
        if ((!lineHandler && !recordHandler) || !host_.control_)
            return;
        const EventRecord e = describeEvent(*host_.control_, id, args);
        if (lineHandler)
            lineHandler(id, scriptEventLine(e));
        if (recordHandler)
            recordHandler(e);
    }

  private:
    ViewerHost& host_;
};

ViewerHost::ViewerHost(const char* command, ViewerOptions options)
    : command_(command), options_(std::move(options)) {}

ViewerHost::~ViewerHost() {
    close();
    control_.reset();
    sim_.reset();
}

bool ViewerHost::prepare() {
    if (control_)
        return true;
    // The control would go to the camera directly, not through the proxy asked for.
    if (const Verdict v = checkProxyName(options_); v.status != kExitOk) {
        std::fprintf(stderr, "tespview %s: %s\n", command_, v.message.c_str());
        exitStatus_ = v.status;
        return false;
    }
    if (options_.host.empty()) {
        simulator::SimulatorOptions so;
        so.cameras = 2;
        // Credentials given for the built-in server are the ones it then demands.
        so.user = options_.user;
        so.password = options_.password;
        sim_ = std::make_unique<simulator::Simulator>(so);
        if (sim_->start() != 0) {
            std::fprintf(stderr, "tespview %s: the built-in simulator could not start\n", command_);
            exitStatus_ = kExitCamera;
            return false;
        }
        options_.host = "127.0.0.1";
        options_.port = sim_->port();
        std::fprintf(messages(), "simulator: listening on %s:%d\n", options_.host.c_str(),
                     options_.port);
        std::fflush(messages());
    }
    control_ = std::make_unique<CPLCtrlCtrl>();
    if (!sink_)
        sink_ = std::make_shared<Sink>(*this);
    control_->events().connect(sink_);
    CPLCtrlCtrl& c = *control_;
    c.setHost(options_.host);
    c.setPort(options_.port);
    c.setUser(options_.user);
    c.setPasswd(options_.password);
    c.setEnableProxy(!options_.proxyHost.empty());
    c.setProxyHost(options_.proxyHost);
    if (options_.proxyPort > 0)
        c.setProxyPort(options_.proxyPort);
    c.setHttpVersion(static_cast<int16_t>(options_.httpVersion));
    c.setPriority(static_cast<int16_t>(options_.priority));
    c.setConnectTimeout(static_cast<int16_t>(options_.connectTimeout));
    c.setRecvTimeout(static_cast<int16_t>(options_.recvTimeout));
    return true;
}

std::chrono::milliseconds ViewerHost::replyBound() const {
    // A command may be sent twice, each time after a connect.
    return std::chrono::seconds(2 * (options_.connectTimeout + options_.recvTimeout) + 5);
}

bool ViewerHost::open() {
    // The open sends a handful of commands before it reports.
    return open(std::chrono::seconds(options_.connectTimeout + 8 * options_.recvTimeout + 5));
}

bool ViewerHost::open(std::chrono::milliseconds timeout) {
    if (!prepare())
        return false;
    CPLCtrlCtrl& c = *control_;
    const int opened = eventCount(kEventNoticeSession);
    if (!c.controlSession().OpenSession()) {
        exitStatus_ = fail("the session could not be started");
        return false;
    }
    const bool reported =
        waitFor([&] { return eventCount(kEventNoticeSession) > opened; }, timeout);
    if (!reported && InterruptScope::requested()) {
        close();
        exitStatus_ = interrupted();
        return false;
    }
    if (!reported) {
        close();
        std::fprintf(stderr, "tespview %s: the session did not open within %lld s\n", command_,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
        exitStatus_ = kExitTimeout;
        return false;
    }
    if (c.getSessionStatus() == tespvSessionClose) {
        exitStatus_ = fail("the session did not open");
        return false;
    }
    return true;
}

void ViewerHost::close() {
    if (!control_ || control_->getSessionStatus() == tespvSessionClose)
        return;
    control_->controlSession().CloseSession();
    // The close's own notice, when it comes through the window.
    pumpUntil([] { return false; }, std::chrono::milliseconds(0));
}

bool ViewerHost::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return loop_.runUntil(done, timeout);
}

bool ViewerHost::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // In short slices, so that Ctrl-C is seen within a tenth of a second.
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (InterruptScope::requested() || now >= deadline)
            return false;
        const auto slice = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(100));
        loop_.runUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                 std::chrono::milliseconds(1));
    }
    return true;
}

void ViewerHost::onEvent(std::function<void(int32_t, const std::string&)> f) {
    if (!sink_)
        sink_ = std::make_shared<Sink>(*this);
    sink_->lineHandler = std::move(f);
}

void ViewerHost::onRecord(std::function<void(const EventRecord&)> f) {
    if (!sink_)
        sink_ = std::make_shared<Sink>(*this);
    sink_->recordHandler = std::move(f);
}

int ViewerHost::eventCount(int32_t id) const {
    if (!sink_)
        return 0;
    auto it = sink_->counts.find(id);
    return it == sink_->counts.end() ? 0 : it->second;
}

int ViewerHost::noticeCount(int32_t id, int64_t code) const {
    if (!sink_)
        return 0;
    auto it = sink_->codeCounts.find({id, code});
    return it == sink_->codeCounts.end() ? 0 : it->second;
}

std::string ViewerHost::describeError() {
    const TespvError_t e = control_->getErrorCode();
    return std::to_string(static_cast<int>(e)) + " " + control_->GetErrorString(e);
}

int ViewerHost::fail(const std::string& what, bool lostServer) {
    const TespvError_t e = control_->getErrorCode();
    const Verdict v = judgeFailure(options_, e, control_->GetErrorString(e), lostServer);
    std::fprintf(stderr, "tespview %s: %s: %s\n", command_, what.c_str(), v.message.c_str());
    return v.status;
}

int ViewerHost::interrupted() {
    close();
    pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    std::fflush(stdout);
    std::fprintf(stderr, "tespview %s: interrupted; the session is closed\n", command_);
    return kExitInterrupted;
}

}  // namespace tespview::tool
