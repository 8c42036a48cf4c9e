// 32 sessions on the simulator, which runs in another process: the client's resident memory,
// threads and idle CPU per session, and the time from a notice leaving the simulator to its
// event on the container's thread; beside a peer of 32 plain libcurl clients, each keeping the
// same long-poll wait on a session of its own. Each side is measured in a fresh copy of the
// process, and the ratios are printed when the program ends.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/engine/CurlSession.h"
#include "bench/engine/Measure.h"
#include "bench/engine/SimulatorProcess.h"
#include "engine/SessionEngine.h"
#include "platform/MessageLoop.h"

namespace tespview::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessions = 32;
constexpr int kNotices = 500;
constexpr auto kIdleRun = std::chrono::seconds(3);
constexpr auto kSettle = std::chrono::milliseconds(200);

struct Figures {
    double kbPerSession = 0;
    double threadsPerSession = 0;
    double idleCpuMsPerSecond = 0;  // all sessions together
    double p50Us = 0;
    double p99Us = 0;
};

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Flips input 1 of session id: the last contact bits are process-wide, so a notice must
// change them to become an event.
std::string contactNotice(const std::string& id, int i) {
    return "notice " + id + " 52 i1=" + (i % 2 == 0 ? "1" : "0");
}

// The client's CPU per second of wall time while idle() runs, for kIdleRun.
double idleCpuMsPerSecond(const std::function<void()>& idle) {
    const double c0 = cpuSeconds();
    const Clock::time_point t0 = Clock::now();
    while (Clock::now() - t0 < kIdleRun) {
        idle();
    }
    return (cpuSeconds() - c0) * 1000 / secondsSince(t0);
}

// Counts the contact events of one session and remembers when the last arrived.
class Sink : public engine::SessionEvents {
  public:
    int opened = 0;
    int contacts = 0;
    Clock::time_point lastContact;
    void NoticeSession(int32_t id, int32_t) override { opened += id == tespvNoticeSessionOpen; }
    void NoticeCamera(int32_t, int16_t) override {}
    void NoticeIO(int32_t, int16_t, int16_t) override {}
    void NoticePicture(int32_t, int16_t, int16_t) override {}
    void NoticeAviFinished(int16_t, const std::string&) override {}
    void NoticeHttpBuffer() override {}
    void NoticeIO21(int32_t, int16_t) override {
        ++contacts;
        lastContact = Clock::now();
    }
};

std::optional<Figures> measureEngine(SimulatorProcess& sim) {
    platform::MessageLoop loop;
    const long kb0 = residentKb();
    const int threads0 = threadCount();
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<std::unique_ptr<engine::SessionEngine>> engines;
    for (int i = 0; i < kSessions; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        engines.push_back(std::make_unique<engine::SessionEngine>(*sinks.back()));
        engine::SessionSettings s;
        s.host = "127.0.0.1";
        s.port = sim.port();
        s.enableProxy = false;
        engines.back()->setSettings(s);
        engines.back()->OpenSession();
    }
    const bool opened = loop.runUntil(
        [&] { return std::all_of(sinks.begin(), sinks.end(), [](auto& s) { return s->opened; }); },
        std::chrono::seconds(30));
    std::vector<std::string> ids;
    for (auto& e : engines) {
        auto line = e->context().connectionId.get();
        ids.push_back(line ? line->substr(std::string("connection_id=").size()) : "");
    }
    // Every notice loop settles into its wait.
    loop.pump(kSettle);
    Figures f;
    f.kbPerSession = static_cast<double>(residentKb() - kb0) / kSessions;
    f.threadsPerSession = static_cast<double>(threadCount() - threads0) / kSessions;
    f.idleCpuMsPerSecond = idleCpuMsPerSecond([&] { loop.pump(std::chrono::milliseconds(100)); });

    std::vector<double> us;
    for (int i = 0; opened && i < kNotices; ++i) {
        Sink& s = *sinks[i % kSessions];
        const int before = s.contacts;
        const Clock::time_point t0 = Clock::now();
        if (!sim.send(contactNotice(ids[i % kSessions], i)) ||
            !loop.runUntil([&] { return s.contacts > before; }, std::chrono::seconds(5)) ||
            !sim.acknowledged()) {
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(s.lastContact - t0).count());
    }
    for (auto& e : engines) {
        e->CloseSession();
    }
    if (us.size() != kNotices) {
        return std::nullopt;
    }
    f.p50Us = percentile(us, 0.5);
    f.p99Us = percentile(us, 0.99);
    return f;
}

// Peer: one session held by a plain libcurl client on a thread of its own, which opens it and
// then keeps the same long-poll wait for contact notices as the engine's notice loop.
class CurlSession {
  public:
    CurlSession(int port, std::mutex& m, std::condition_variable& cv) : m_(m), cv_(cv) {
        waiter_ = std::thread([this, port] { run(port); });
    }
    ~CurlSession() {
        stop_.store(true);
        waiter_.join();
    }
    // Under the mutex given.
    bool ready = false;
    std::string id;
    int replies = 0;
    Clock::time_point lastReply;

  private:
    void run(int port) {
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/-pnhttp-01-/";
        CURL* c = curl_easy_init();
        std::string body;
        const std::string opened = curlOpenSession(c, base, "", body, 60);
        {
            std::lock_guard<std::mutex> g(m_);
            id = opened;
            ready = true;
        }
        cv_.notify_all();
        const std::string wait =
            base + "GetNotice?timeout=29&connection_id=" + opened + "&notice=external_io_status";
        curl_easy_setopt(c, CURLOPT_URL, wait.c_str());
        while (!opened.empty() && !stop_.load()) {
            body.clear();
            if (curl_easy_perform(c) != CURLE_OK) {
                break;
            }
            {
                std::lock_guard<std::mutex> g(m_);
                ++replies;
                lastReply = Clock::now();
            }
            cv_.notify_all();
        }
        curl_easy_cleanup(c);
    }

    std::mutex& m_;
    std::condition_variable& cv_;
    std::atomic<bool> stop_{false};
    std::thread waiter_;
};

std::optional<Figures> measureCurl(SimulatorProcess& sim) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::mutex m;
    std::condition_variable cv;
    const long kb0 = residentKb();
    const int threads0 = threadCount();
    std::vector<std::unique_ptr<CurlSession>> peers;
    for (int i = 0; i < kSessions; ++i) {
        peers.push_back(std::make_unique<CurlSession>(sim.port(), m, cv));
    }
    std::unique_lock<std::mutex> g(m);
    const bool opened = cv.wait_for(g, std::chrono::seconds(30), [&] {
        return std::all_of(peers.begin(), peers.end(),
                           [](auto& p) { return p->ready && !p->id.empty(); });
    });
    g.unlock();
    std::this_thread::sleep_for(kSettle);
    Figures f;
    f.kbPerSession = static_cast<double>(residentKb() - kb0) / kSessions;
    f.threadsPerSession = static_cast<double>(threadCount() - threads0) / kSessions;
    f.idleCpuMsPerSecond =
        idleCpuMsPerSecond([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });

    std::vector<double> us;
    for (int i = 0; opened && i < kNotices; ++i) {
        CurlSession& p = *peers[i % kSessions];
        g.lock();
        const int before = p.replies;
        const std::string id = p.id;
        g.unlock();
        const Clock::time_point t0 = Clock::now();
        if (!sim.send(contactNotice(id, i))) {
            break;
        }
        g.lock();
        const bool replied =
            cv.wait_for(g, std::chrono::seconds(5), [&] { return p.replies > before; });
        const Clock::time_point at = p.lastReply;
        g.unlock();
        if (!replied || !sim.acknowledged()) {
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
    }
    // The server's end of every session ends the waits in progress.
    sim.command("close-sessions");
    peers.clear();
    curl_global_cleanup();
    if (us.size() != kNotices) {
        return std::nullopt;
    }
    f.p50Us = percentile(us, 0.5);
    f.p99Us = percentile(us, 0.99);
    return f;
}

// Each side's figures by name; the ratios are printed when the program ends.
struct Results {
    std::map<std::string, Figures> sides;
    ~Results() {
        auto e = sides.find("engine");
        auto c = sides.find("libcurl");
        if (e == sides.end() || c == sides.end()) {
            return;
        }
        const Figures& a = e->second;
        const Figures& b = c->second;
        auto row = [](const char* what, double ours, double peer) {
            std::printf("%-40s engine %10.1f   libcurl %10.1f   ratio %.2f\n", what, ours, peer,
                        peer > 0 ? ours / peer : 0.0);
        };
        std::printf("%d idle sessions, simulator in another process, client's CPU only:\n",
                    kSessions);
        row("resident KB per session", a.kbPerSession, b.kbPerSession);
        row("threads per session", a.threadsPerSession, b.threadsPerSession);
        row("idle CPU ms per second, all sessions", a.idleCpuMsPerSecond, b.idleCpuMsPerSecond);
        row("notice to event, median us", a.p50Us, b.p50Us);
        row("notice to event, 99th percentile us", a.p99Us, b.p99Us);
    }
};

std::map<std::string, Figures>& results() {
    static Results r;
    return r.sides;
}

void BM_IdleSessions(benchmark::State& state, bool engine) {
    SimulatorProcess& sim = sharedSimulator();
    if (sim.port() == 0) {
        state.SkipWithError("the simulator program did not start");
        return;
    }
    for (auto _ : state) {
        const std::optional<Figures> f =
            measureInChild<Figures>([&] { return engine ? measureEngine(sim) : measureCurl(sim); });
        if (!f) {
            state.SkipWithError("a session did not open or a notice was lost");
            break;
        }
        state.counters["sessions"] = kSessions;
        state.counters["rss_kb_per_session"] = f->kbPerSession;
        state.counters["threads_per_session"] = f->threadsPerSession;
        state.counters["idle_cpu_ms_per_s"] = f->idleCpuMsPerSecond;
        state.counters["notice_p50_us"] = f->p50Us;
        state.counters["notice_p99_us"] = f->p99Us;
        results()[engine ? "engine" : "libcurl"] = *f;
    }
}
BENCHMARK_CAPTURE(BM_IdleSessions, engine, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleSessions, libcurl, false)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tespview::bench

BENCHMARK_MAIN();
