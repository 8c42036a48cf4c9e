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
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/Http.h"

namespace {

const std::string kBody = "connection_id=12345678\r\npriority=1\r\n";
const std::string kReply =
    "HTTP/1.1 200 OK\r\ntessaline-status: 0\r\nContent-Type: text/plain\r\n"
    "Content-Length: " +
    std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

// Answers every request on every connection with the same small reply, one thread each.
class LoopbackServer {
  public:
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

LoopbackServer* g_server = nullptr;

void BM_TransportKeepAliveGet(benchmark::State& state) {
    using namespace tespview;
    HttpConnection conn;
    httpInit(&conn, "127.0.0.1", g_server->port());
    conn.options = HTTP_KEEPALIVE | HTTP_VERSION11;
    httpSetUserAgent(&conn, "Tesp-SDKViewer/001");
    char body[256];
    for (auto _ : state) {
        HttpReply reply;
        if (httpGetf(&conn, "/-pnhttp-01-/GetStatus?connection_id=%d", 12345678) != 0 ||
            httpReadReply(&conn, &reply) != 0 ||
            httpReadBody(&conn, &reply, body, sizeof body - 1) != static_cast<int>(kBody.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
    httpClose(&conn);
    httpRelease(&conn);
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_CurlKeepAliveGet(benchmark::State& state) {
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(g_server->port()) +
                      "/-pnhttp-01-/GetStatus?connection_id=12345678";
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tesp-SDKViewer/001");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK || body != kBody) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    long connects = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    state.counters["new_connections_last_call"] = static_cast<double>(connects);
    state.SetItemsProcessed(state.iterations());
    curl_easy_cleanup(curl);
}

BENCHMARK(BM_TransportKeepAliveGet)->UseRealTime();
BENCHMARK(BM_CurlKeepAliveGet)->UseRealTime();

// Prints as usual and keeps each benchmark's exchanges per second for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration) {
                rates[r.run_name.function_name] = it->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    LoopbackServer server;
    g_server = &server;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.rates.find("BM_TransportKeepAliveGet");
    auto curl = reporter.rates.find("BM_CurlKeepAliveGet");
    if (ours != reporter.rates.end() && curl != reporter.rates.end() && curl->second > 0) {
        std::printf("exchanges/s: transport %.0f, libcurl %.0f, ratio transport/libcurl %.3f\n",
                    ours->second, curl->second, ours->second / curl->second);
    }
    g_server = nullptr;
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
