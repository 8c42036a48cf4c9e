// Live pictures per second on one keep-alive connection, and the client's CPU time per picture:
// the video form of GetLiveImage and libcurl fetching the same path from the same simulator
// session, with their ratio. A second pair fetches one stored picture from a plain loopback
// server, so that the simulator's picture encoding does not hide the clients' own cost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/SessionCommands.h"
#include "protocol/SessionContext.h"
#include "tespview/Simulator.h"

namespace {

using namespace tespview;
using namespace tespview::protocol;

// Serves the same stored picture to every GET on every connection.
class StoredPictureServer {
  public:
    // Builds the whole reply once, then binds with the port left at 0, so the kernel picks a free
    // one and getsockname reads it back. The acceptor starts last because it uses fd_ and its
    // workers use reply_.
    explicit StoredPictureServer(const std::vector<unsigned char>& picture) {
        reply_ =
            "HTTP/1.1 200 OK\r\ntessaline-status: 0\r\nContent-Type: image/jpeg\r\n"
            "Content-Length: " +
            std::to_string(picture.size()) + "\r\n\r\n";
        reply_.append(picture.begin(), picture.end());
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Shutting the listening socket down makes the blocked accept4 fail, which ends acceptLoop.
    // The acceptor is joined before workers_ is walked because it appends to that vector. A worker
    // returns when its recv reports a close or an error, so the joins wait until the clients have
    // disconnected.
    ~StoredPictureServer() {
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        for (auto& t : workers_)
            t.join();
    }
    StoredPictureServer(const StoredPictureServer&) = delete;
    StoredPictureServer& operator=(const StoredPictureServer&) = delete;
    int port() const { return port_; }

  private:
    void acceptLoop() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                break;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            workers_.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) const {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<std::size_t>(n));
            // One recv may bring half a request or several, so a reply goes out for each blank
            // line found and the remainder waits in pending. With one and a half requests
            // buffered, one reply is sent and the half stays. Requests must have no body, since
            // the blank line is their only delimiter.
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
                 end = pending.find("\r\n\r\n")) {
                pending.erase(0, end + 4);
                ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
        }
        ::close(c);
    }
    // Written before the acceptor starts and only read afterwards, so the workers share it without
    // a lock.
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

struct Peer {
    int port = 0;
    std::string connectionLine;  // "connection_id=..." of the session pictures belong to
};
// Registered benchmark functions receive nothing but their State, so main passes the two peers
// through these globals and must fill them before the run starts.
Peer g_simulator;
Peer g_stored;
int32_t g_pictureBytes = 0;

// Setup and teardown stay outside the loop over state, which is the only part timed. No session is
// opened here: the context borrows the connection line of the one main holds.
void fetchWithClient(benchmark::State& state, const Peer& peer) {
    SessionContext ctx;
    Init(&ctx, "127.0.0.1", peer.port, 11);
    SetUserAgent(&ctx, nullptr);
    SetReceiveTimeout(&ctx, 10);
    ctx.connectionId.set(peer.connectionLine);
    PictureBuffer picture;
    for (auto _ : state) {
        if (GetLiveImage(&ctx, &picture, LiveImageForm::Video) != 0) {
            state.SkipWithError("fetch failed");
            break;
        }
        benchmark::DoNotOptimize(picture.data.get());
    }
    state.SetItemsProcessed(state.iterations());
    // The length of the last picture fetched, not an average.
    state.counters["bytes_per_picture"] = picture.length;
    ctx.connectionId.reset();
    Teardown(&ctx);
}

// libcurl may deliver one picture in several calls, so the data is appended. Returning anything
// but the full byte count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One easy handle serves all iterations, because the connection kept alive belongs to the handle;
// a handle per picture would measure connecting as well.
void fetchWithCurl(benchmark::State& state, const Peer& peer) {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port) +
                            "/-pnhttp-01-/GetLiveImage?" + peer.connectionLine;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kDefaultUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        // CURLE_OK speaks for the transfer and not for its content, so a body under 4 bytes also
        // counts as a failure.
        if (curl_easy_perform(curl) != CURLE_OK || body.size() < 4) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    // Counts the connections opened by the last transfer alone: 0 shows that keep-alive held.
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    state.counters["new_connections_last_call"] = static_cast<double>(connects);
    state.counters["bytes_per_picture"] = static_cast<double>(body.size());
    state.SetItemsProcessed(state.iterations());
    curl_easy_cleanup(curl);
}

void BM_SimulatorGetLiveImage(benchmark::State& s) {
    fetchWithClient(s, g_simulator);
}
void BM_SimulatorCurl(benchmark::State& s) {
    fetchWithCurl(s, g_simulator);
}
void BM_StoredGetLiveImage(benchmark::State& s) {
    fetchWithClient(s, g_stored);
}
void BM_StoredCurl(benchmark::State& s) {
    fetchWithCurl(s, g_stored);
}

// Rates are taken from wall time, because a fetch spends part of its time waiting on the socket
// and a rate per CPU second would come out too high.
BENCHMARK(BM_SimulatorGetLiveImage)->UseRealTime();
BENCHMARK(BM_SimulatorCurl)->UseRealTime();
BENCHMARK(BM_StoredGetLiveImage)->UseRealTime();
BENCHMARK(BM_StoredCurl)->UseRealTime();

// Prints as usual and keeps each run's rate and CPU time per picture for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Figures {
        double perSecond = 0;
        double cpuMicroseconds = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // Runs without a rate and the aggregates of repeated runs are left out.
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || r.run_type != Run::RT_Iteration)
                continue;
            // UseRealTime adds a suffix to the full run name, so the bare function name is the key
            // that printRatio can look up. With repetitions the last run stays.
            Figures& f = figures[r.run_name.function_name];
            f.perSecond = it->second.value;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is how
            // many of those units make a second: 250000 ns gives 250000 * 1e6 / 1e9 = 250 us.
            f.cpuMicroseconds =
                r.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
    }
    // Prints nothing when either side did not run, for example because a filter on the command
    // line left it out.
    void printRatio(const char* what, const char* ours, const char* theirs) {
        const auto a = figures.find(ours);
        const auto b = figures.find(theirs);
        if (a == figures.end() || b == figures.end() || b->second.perSecond <= 0)
            return;
        std::printf(
            "%s: client %.0f pictures/s (%.1f us CPU each), libcurl %.0f pictures/s (%.1f us CPU "
            "each); ratio client/libcurl %.3f pictures/s, %.3f CPU\n",
            what, a->second.perSecond, a->second.cpuMicroseconds, b->second.perSecond,
            b->second.cpuMicroseconds, a->second.perSecond / b->second.perSecond,
            b->second.cpuMicroseconds > 0 ? a->second.cpuMicroseconds / b->second.cpuMicroseconds
                                          : 0.0);
    }
    std::map<std::string, Figures> figures;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);

    simulator::SimulatorOptions options;
    options.defaultImageWidth = 640;
    options.defaultImageHeight = 480;
    simulator::Simulator sim(options);
    if (sim.start() != 0) {
        std::fprintf(stderr, "the simulator could not start\n");
        return 1;
    }
    // Holds the one camera session that both simulator benchmarks fetch from, so it stays open
    // until the runs are over.
    SessionContext opener;
    Init(&opener, "127.0.0.1", sim.port(), 11);
    SetImageSize(&opener, 3);
    if (OpenCameraServer(&opener, nullptr) != 0) {
        std::fprintf(stderr, "no session on the simulator\n");
        return 1;
    }
    g_simulator = {sim.port(), opener.connectionId.get().value_or("")};
    // Has the same size as the simulator's live pictures, which keeps the two pairs comparable.
    const std::vector<unsigned char> stored = sim.makePicture(1, 640, 480);
    g_pictureBytes = static_cast<int32_t>(stored.size());
    StoredPictureServer server(stored);
    g_stored = {server.port(), g_simulator.connectionLine};
    std::printf("picture: 640x480, %d bytes\n", g_pictureBytes);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("simulator", "BM_SimulatorGetLiveImage", "BM_SimulatorCurl");
    reporter.printRatio("stored picture", "BM_StoredGetLiveImage", "BM_StoredCurl");

    // The session is closed while the simulator still runs, so that the request has a peer to
    // answer it.
    CloseCameraServer(&opener);
    Teardown(&opener);
    sim.stop();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
