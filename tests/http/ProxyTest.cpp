// Requests through a real HTTP proxy (tinyproxy on loopback) reach the scripted server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"

namespace tespview::test {
namespace {

namespace fs = std::filesystem;
const char* kProxyProgram = "/usr/bin/tinyproxy";

// tinyproxy in the foreground on an ephemeral loopback port, stopped at the end.
class Proxy {
  public:
    Proxy() {
        char pattern[] = "/tmp/tespview-proxy-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            int port = refusedPort();
            std::ofstream(dir_ / "proxy.conf")
                << "Port " << port << "\n"
                << "Listen 127.0.0.1\n"
                << "Timeout 30\n"
                << "Allow 127.0.0.1\n"
                << "MaxClients 20\n"
                << "LogLevel Critical\n"
                << "LogFile \"" << (dir_ / "proxy.log").string() << "\"\n";
            pid_ = ::fork();
            if (pid_ == 0) {
                std::string conf = (dir_ / "proxy.conf").string();
                ::execl(kProxyProgram, kProxyProgram, "-d", "-c", conf.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (waitUntilAccepting(port)) {
                port_ = port;
            } else {
                stopChild();
            }
        }
    }
    ~Proxy() {
        stopChild();
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    int port() const { return port_; }

  private:
    // Polls the port until it accepts, or the child exits (port taken, bad config).
    bool waitUntilAccepting(int port) {
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            HttpConnection probe;
            if (httpInit(&probe, "127.0.0.1", port) == 0 && httpConnect(&probe) == 0) {
                httpClose(&probe);
                httpRelease(&probe);
                return true;
            }
            httpRelease(&probe);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stopChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(HttpProxy, RequestsReachTheServerThroughTinyproxy) {
    if (::access(kProxyProgram, X_OK) != 0) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    const std::string ok =
        reply("HTTP/1.0", 200, {"tessaline-status: 0", "Content-Type: text/plain"},
              "connection_id=7\r\n");
    ScriptedServer server(std::vector<Script>(8, Script{answerAll(ok)}));
    Proxy proxy;
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";

    for (uint16_t version : {uint16_t{0}, HTTP_VERSION11}) {
        Client client(server.port(), HTTP_KEEPALIVE | HTTP_AUTH | version);
        ASSERT_EQ(httpSetProxy(&client.conn, "127.0.0.1", proxy.port()), 0);
        ASSERT_EQ(httpSetAuth(&client.conn, "user", "pw"), 0);
        // Two exchanges on one record: the second reuses the connection if the proxy kept
        // it, or connects again if it did not.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(httpGet(&client.conn, "/-pnhttp-01-/OpenCameraServer"), 0);
            HttpReply r;
            ASSERT_EQ(httpReadReply(&client.conn, &r), 0) << version << " " << i;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.serverStatus, 0);
            EXPECT_EQ(r.contentKind, REPLY_TEXT);
            char body[64];
            ASSERT_EQ(httpReadBody(&client.conn, &r, body, 63), 17);
            EXPECT_STREQ(body, "connection_id=7\r\n");
        }
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& req : requests) {
        // The proxy turned our absolute URL back into the server's path and kept the Host
        // header and the credentials.
        EXPECT_EQ(req.rfind("GET /-pnhttp-01-/OpenCameraServer HTTP/1.", 0), 0u) << req;
        EXPECT_NE(lower(req).find("host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
                  std::string::npos)
            << req;
        EXPECT_NE(req.find("Authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos) << req;
    }
}

}  // namespace
}  // namespace tespview::test
