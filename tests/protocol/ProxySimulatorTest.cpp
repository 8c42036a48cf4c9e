// A session through a real HTTP proxy (tinyproxy on loopback) reaches the simulator.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "SimulatorFixture.h"
#include "protocol/CameraQueries.h"

namespace tespview::protocol {
namespace {

using test::SimulatorTest;

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// A loopback port nobody listens on at the moment (the kernel's choice of a free one).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy in the foreground with a configuration of its own, ended with the test.
class Tinyproxy {
  public:
    Tinyproxy() {
        char pattern[] = "/tmp/tespview-tinyproxy-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        const std::string config = dir_ + "/tinyproxy.conf";
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const int port = freePort();
            std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                                  << "Timeout 20\nLogLevel Critical\nLogFile \"" << dir_
                                  << "/log\"\n";
            child_ = ::fork();
            if (child_ == 0) {
                ::execl(kTinyproxy, kTinyproxy, "-d", "-c", config.c_str(), nullptr);
                ::_exit(127);
            }
            // Wait, bounded, until it listens or has given up.
            for (int i = 0; i < 300 && port_ == 0; ++i) {
                if (::waitpid(child_, nullptr, WNOHANG) == child_) {
                    child_ = -1;
                    break;
                }
                if (accepts(port))
                    port_ = port;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (port_ == 0)
                stop();
        }
    }
    ~Tinyproxy() {
        stop();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;
    int port() const { return port_; }

  private:
    void stop() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            ::waitpid(child_, nullptr, 0);
        }
        child_ = -1;
    }
    std::string dir_;
    pid_t child_ = -1;
    int port_ = 0;
};

TEST_F(SimulatorTest, SessionThroughTinyproxy) {
    if (::access(kTinyproxy, X_OK) != 0)
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy;
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    for (int16_t version : {int16_t{10}, int16_t{11}}) {
        SessionContext ctx;
        prepare(ctx, version);
        ASSERT_EQ(SetProxy(&ctx, "127.0.0.1", proxy.port()), 0);
        int16_t priority = 3;
        ASSERT_EQ(OpenCameraServer(&ctx, &priority), 0) << "HTTP " << version;
        EXPECT_EQ(priority, 3);
        ASSERT_EQ(sim_->sessions().size(), 1u);
        EXPECT_EQ(line(ctx), "connection_id=" + sim_->sessions()[0].connectionId);
        EXPECT_EQ(GetCameraList(&ctx), 0);
        EXPECT_EQ(ctx.cameraCount, 3);
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        EXPECT_TRUE(sim_->sessions().empty());
        Teardown(&ctx);
    }
}

}  // namespace
}  // namespace tespview::protocol
