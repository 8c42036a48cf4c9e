// 32 controls with open sessions in one process: notice latency, idle CPU, memory and threads,
// beside a peer of plain libcurl long-poll waits on the same simulator.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/SessionEngine.h"
#include "platform/MessageLoop.h"
#include "tespview/Simulator.h"

namespace {

using namespace tespview;
using Clock = std::chrono::steady_clock;

constexpr int kControls = 32;

long residentKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void addPercentiles(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) {
        return;
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Counts the contact events of one control and remembers when the last arrived.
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

// Peer: a plain libcurl client keeping the same long-poll wait on its own session.
struct CurlPeer {
    CURL* open = nullptr;
    std::string id;
    std::thread waiter;
    std::mutex m;
    std::condition_variable cv;
    int replies = 0;
    Clock::time_point lastReply;
    std::atomic<bool> stop{false};
    int port;

    static size_t collect(char* p, size_t sz, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, sz * n);
        return sz * n;
    }

    explicit CurlPeer(int port) : port(port) {
        std::string body;
        CURL* c = curl_easy_init();
        const std::string url =
            "http://127.0.0.1:" + std::to_string(port) + "/-pnhttp-01-/OpenCameraServer";
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        const auto at = body.find("connection_id=");
        if (at != std::string::npos) {
            id = body.substr(at + 14, body.find_first_of("\r\n", at) - at - 14);
        }
        waiter = std::thread([this] { run(); });
    }
    void run() {
        CURL* c = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                                "/-pnhttp-01-/GetNotice?timeout=29&connection_id=" + id +
                                "&notice=external_io_status";
        std::string body;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        while (!stop.load()) {
            body.clear();
            if (curl_easy_perform(c) != CURLE_OK) {
                break;
            }
            std::lock_guard<std::mutex> g(m);
            ++replies;
            lastReply = Clock::now();
            cv.notify_all();
        }
        curl_easy_cleanup(c);
    }
    // The server must be stopped first: that ends the wait in progress.
    void join() {
        stop.store(true);
        if (waiter.joinable()) {
            waiter.join();
        }
    }
};

struct Fleet {
    simulator::Simulator sim{options()};
    platform::MessageLoop loop;
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<std::unique_ptr<engine::SessionEngine>> engines;
    std::vector<std::string> ids;
    double kbPerControl = 0;
    double threadsPerControl = 0;
    std::unique_ptr<CurlPeer> peer;  // made by the peer's benchmark

    static simulator::SimulatorOptions options() {
        simulator::SimulatorOptions o;
        o.maxClients = 2 * kControls + 8;
        o.maxConnections = 8 * kControls;
        return o;
    }

    Fleet() {
        sim.start();
        const long kb0 = residentKb();
        const int t0 = threadCount();
        for (int i = 0; i < kControls; ++i) {
            sinks.push_back(std::make_unique<Sink>());
            engines.push_back(std::make_unique<engine::SessionEngine>(*sinks.back()));
            engine::SessionSettings s;
            s.host = "127.0.0.1";
            s.port = sim.port();
            s.enableProxy = false;
            engines.back()->setSettings(s);
            engines.back()->OpenSession();
        }
        loop.runUntil(
            [&] {
                return std::all_of(sinks.begin(), sinks.end(),
                                   [](auto& s) { return s->opened == 1; });
            },
            std::chrono::seconds(30));
        for (auto& e : engines) {
            auto line = e->context().connectionId.get();
            ids.push_back(line ? line->substr(std::string("connection_id=").size())
                               : std::string());
        }
        // Let every notice loop settle into its wait.
        loop.pump(std::chrono::milliseconds(200));
        kbPerControl = static_cast<double>(residentKb() - kb0) / kControls;
        threadsPerControl = static_cast<double>(threadCount() - t0) / kControls;
    }
    ~Fleet() {
        for (auto& e : engines) {
            e->CloseSession();
        }
        engines.clear();
        // Stopping the server ends the peer's wait in progress.
        sim.stop();
        if (peer) {
            peer->join();
        }
    }
};

std::unique_ptr<Fleet> g_fleet;

Fleet& fleet() {
    if (!g_fleet) {
        g_fleet = std::make_unique<Fleet>();
    }
    return *g_fleet;
}

// From a notice leaving the simulator to its event on the container's thread.
void BM_EngineNoticeToEvent(benchmark::State& state) {
    Fleet& f = fleet();
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        const int k = i++ % kControls;
        Sink& s = *f.sinks[k];
        const int before = s.contacts;
        const Clock::time_point t0 = Clock::now();
        // The last reported contact bits are process-wide: alternate them for every control.
        f.sim.postNotice(f.ids[k], 52, std::string("i1=") + ((i % 2) ? "1" : "0") + "\r\n");
        f.loop.runUntil([&] { return s.contacts > before; }, std::chrono::seconds(5));
        const double d = std::chrono::duration<double>(s.lastContact - t0).count();
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
    }
    addPercentiles(state, us);
    state.counters["controls"] = kControls;
    state.counters["rss_kb_per_control"] = f.kbPerControl;
    state.counters["threads_per_control"] = f.threadsPerControl;
}
BENCHMARK(BM_EngineNoticeToEvent)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

void BM_CurlNoticeToReply(benchmark::State& state) {
    Fleet& f = fleet();
    if (!f.peer) {
        f.peer = std::make_unique<CurlPeer>(f.sim.port());
    }
    CurlPeer& peer = *f.peer;
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(peer.m);
        const int before = peer.replies;
        g.unlock();
        const Clock::time_point t0 = Clock::now();
        f.sim.postNotice(peer.id, 52, std::string("i1=") + ((i++ % 2) ? "0" : "1") + "\r\n");
        g.lock();
        peer.cv.wait_for(g, std::chrono::seconds(5), [&] { return peer.replies > before; });
        const double d = std::chrono::duration<double>(peer.lastReply - t0).count();
        state.SetIterationTime(d);
        us.push_back(d * 1e6);
    }
    addPercentiles(state, us);
}
BENCHMARK(BM_CurlNoticeToReply)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// CPU of the whole process while 32 sessions sit idle and the container pumps its loop.
void BM_IdleCpu(benchmark::State& state) {
    Fleet& f = fleet();
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        f.loop.pump(std::chrono::milliseconds(1000));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["cpu_ms_per_s"] = (cpuSeconds() - c0) * 1000 / wall;
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Ends the 32 sessions, so that benchmarks run after these measure without them.
void releaseSessionFleet() {
    g_fleet.reset();
}

BENCHMARK_MAIN();
