// tinyproxy on an ephemeral loopback port, for the tests that go through a real HTTP proxy.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tespview::test {

// tinyproxy in the foreground with a configuration of its own, stopped with the object.
// port() is 0 when it did not start (not installed, or no port it could take).
class Tinyproxy {
  public:
    static constexpr const char* kProgram = "/usr/bin/tinyproxy";

    static bool installed() { return ::access(kProgram, X_OK) == 0; }

    // extraConfig: further configuration lines, each ended by a line end.
    explicit Tinyproxy(const std::string& extraConfig = "") {
        char pattern[] = "/tmp/tespview-tinyproxy-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        const std::string config = (dir_ / "tinyproxy.conf").string();
        // The free port may be taken before tinyproxy binds it: then try another.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = freePort();
            std::ofstream(config) << "Port " << port << "\n"
                                  << "Listen 127.0.0.1\n"
                                  << "Timeout 30\n"
                                  << "Allow 127.0.0.1\n"
                                  << "MaxClients 20\n"
                                  << "LogLevel Critical\n"
                                  << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
                                  << extraConfig;
            child_ = ::fork();
            if (child_ == 0) {
                ::execl(kProgram, kProgram, "-d", "-c", config.c_str(),
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (waitUntilAccepting(port)) {
                port_ = port;
            } else {
                stop();
            }
        }
    }
    ~Tinyproxy() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    int port() const { return port_; }

  private:
    // A loopback port nobody listens on at the moment (the kernel's choice of a free one).
    static int freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return 0;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    // Polls the port, bounded, until it accepts or the child exits (port taken, bad config).
    bool waitUntilAccepting(int port) {
        if (port == 0 || child_ < 0) {
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(child_, nullptr, WNOHANG) == child_) {
                child_ = -1;
                return false;
            }
            if (accepts(port)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            ::waitpid(child_, nullptr, 0);
        }
        child_ = -1;
    }

    std::filesystem::path dir_;
    pid_t child_ = -1;
    int port_ = 0;
};

}  // namespace tespview::test
