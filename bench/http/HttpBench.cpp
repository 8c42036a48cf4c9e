// Command exchanges per second over one keep-alive connection: the transport and libcurl
// against the same loopback server, with their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/Http.h"

namespace {

const std::string kBody = "connection_id=12345678\r\npriority=1\r\n";
// Built from kBody, which must therefore be defined first. Its 36 bytes give "Content-Length: 36",
// which tells a client where the reply ends on a connection that stays open.
const std::string kReply =
    "HTTP/1.1 200 OK\r\ntessaline-status: 0\r\nContent-Type: text/plain\r\n"
    "Content-Length: " +
    std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// Answers every request on every connection with the same small reply, one thread each.
class LoopbackServer {
  public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
    // reads it back. The socket listens before the constructor returns, so clients can connect at
    // once.
    LoopbackServer() {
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
    // The shutdown wakes the acceptor from accept4. It is joined before workers_ is walked,
    // because it is the thread that adds to that vector. Each worker ends when its client closes,
    // so the clients must have closed their connections by then.
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        ::close(fd_);
        for (auto& t : workers_) {
            t.join();
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return port_; }

  private:
    void acceptLoop() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                break;
            }
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            workers_.emplace_back([c] { serve(c); });
        }
    }
    // Requests are taken to have no body: the blank line ends each one. Bytes after it stay in
    // pending, so a request split over two reads gets one reply, and two that arrive in one read
    // get two.
    static void serve(int c) {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos;
                 end = pending.find("\r\n\r\n")) {
                pending.erase(0, end + 4);
                ::send(c, kReply.data(), kReply.size(), MSG_NOSIGNAL);
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Started at the first call, which both benchmarks make before they take their start time.
LoopbackServer& server() {
    static LoopbackServer s;
    return s;
}

using Clock = std::chrono::steady_clock;
// Exchanges per second of the transport's last run, for the ratio in the libcurl run.
double g_transportRate = 0;

double perSecond(benchmark::IterationCount n, Clock::time_point start) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? static_cast<double>(n) / seconds : 0;
}

void BM_TransportKeepAliveGet(benchmark::State& state) {
    using namespace tespview;
    HttpConnection conn;
    httpInit(&conn, "127.0.0.1", server().port());
    // Keep-alive lets all iterations share one connection, so the loop measures exchanges and not
    // connecting.
    conn.options = HTTP_KEEPALIVE | HTTP_VERSION11;
    httpSetUserAgent(&conn, "Tesp-SDKViewer/001");
    char body[256];
    auto start = Clock::now();
    for (auto _ : state) {
        HttpReply reply;
        // One exchange is the request, the reply's head and its body, in that order; the first
        // step that fails skips the rest. The body is checked by its length.
        if (httpGetf(&conn, "/-pnhttp-01-/GetStatus?connection_id=%d", 12345678) != 0 ||
            httpReadReply(&conn, &reply) != 0 ||
            httpReadBody(&conn, &reply, body, sizeof body - 1) != static_cast<int>(kBody.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    // The library may run this function several times with growing iteration counts; the last
    // run's rate is the one that stays.
    g_transportRate = perSecond(state.iterations(), start);
    state.SetItemsProcessed(state.iterations());
    httpClose(&conn);
    httpRelease(&conn);
}

// Returns the full byte count, because libcurl takes any other number as a write error and ends
// the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_CurlKeepAliveGet(benchmark::State& state) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(server().port()) +
                      "/-pnhttp-01-/GetStatus?connection_id=12345678";
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tesp-SDKViewer/001");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto start = Clock::now();
    for (auto _ : state) {
        // collect() appends, so without this the second reply would follow the first and the
        // comparison with kBody would fail.
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK || body != kBody) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    double rate = perSecond(state.iterations(), start);
    // Transport exchanges per second over libcurl's, both measured in this run.
    state.counters["ratio"] = rate > 0 ? g_transportRate / rate : 0;
    long connects = 0;
    // Covers the last transfer only: 0 means that it reused the open connection, 1 that it had to
    // make one.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    state.counters["new_connections_last_call"] = static_cast<double>(connects);
    state.SetItemsProcessed(state.iterations());
    curl_easy_cleanup(curl);
}

// The transport runs first so that the libcurl run can give the ratio.
BENCHMARK(BM_TransportKeepAliveGet)->UseRealTime();
// Wall time is what counts here, since each exchange includes waiting for the server's thread,
// which the benchmark thread's CPU time would miss.
BENCHMARK(BM_CurlKeepAliveGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
