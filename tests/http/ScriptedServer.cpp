// The scripted loopback peer and its helpers.
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tespview::test {

// Builds scripts of steps and plays them to HTTP clients over loopback sockets from a background
// thread. run() accepts one connection at a time and hands it, with its index, to serve(), which
// walks the matching script and closes the socket. readRequest() cuts whole requests out of the
// byte stream. The test thread and the server thread share the counters and recorded bytes under
// mutex_, and changed_ wakes the waiting methods. A byte in stopPipe_ ends blocking waits, so
// stop() can join the thread at any step that waits for data.
Step readRequest() {
    return {Step::ReadRequest, {}, 0};
}
Step send(std::string bytes) {
    return {Step::Send, std::move(bytes), 0};
}
Step drip(std::string bytes, int delayMs) {
    return {Step::Drip, std::move(bytes), delayMs};
}
Step closeConn() {
    return {Step::Close, {}, 0};
}
Step resetConn() {
    return {Step::Reset, {}, 0};
}
Step stall() {
    return {Step::Stall, {}, 0};
}

Step answerAll(std::string bytes) {
    return {Step::Answer, std::move(bytes), 0};
}

std::string reply(const std::string& version, int code, const std::vector<std::string>& headers,
                  const std::string& body, bool withLength) {
    std::string r = version + " " + std::to_string(code) + " OK\r\n";
    for (const auto& h : headers) {
        r += h + "\r\n";
    }
    // Without the length, a client can tell the body's end only by the connection closing, so such
    // a script needs a close step after the send.
    if (withLength) {
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return r + "\r\n" + body;
}

namespace {

// Binds to port 0, which the zeroed address leaves in place, so the kernel picks a free port;
// getsockname then reads the choice back into the same struct. The caller owns the returned
// descriptor, and on failure it is closed before the throw.
int listenLoopback(int backlog, int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket");
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("listen");
    }
    *port = ntohs(a.sin_port);
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return; otherwise SIGPIPE would
        // end the whole test process.
        ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
        if (r <= 0) {
            return false;
        }
        // send may take only part of the data, so the loop goes on from the first byte not yet
        // taken.
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Length of the body a request header block declares.
std::size_t declaredLength(const std::string& head) {
    std::string lower;
    for (char c : head) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Header names are case-insensitive, hence the lowered copy. The leading CR LF anchors the
    // match to the start of a line, so a name like X-Content-Length does not match.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // The 17 skips the search text itself: 2 for CR LF, 14 for the name and 1 for the colon.
    // strtoul passes over the space and stops at the CR, so "Content-Length: 5" gives 5.
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Script> scripts, int backlog)
    : scripts_(std::move(scripts)) {
    listenFd_ = listenLoopback(backlog, &port_);
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Started last, because run() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

// The thread must be joined before the pipe closes, since it polls the read end.
ScriptedServer::~ScriptedServer() {
    stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// May be called again: the join and the drain are each skipped once done, and the same count comes
// back. The byte written is never read, so the pipe stays readable and each later waitReadable()
// also reports the stop.
int ScriptedServer::stop() {
    if (thread_.joinable()) {
        char c = 1;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    if (listenFd_ >= 0) {
        // Connections the kernel completed but nobody accepted yet still count.
        ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
        // The thread is gone by now, so nothing else accepts. The listener was made non-blocking
        // so that accept4 fails on an empty queue instead of hanging.
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break;
            }
            ::close(fd);
            std::lock_guard<std::mutex> g(mutex_);
            ++connections_;
        }
        ::close(listenFd_);
        listenFd_ = -1;
    }
    std::lock_guard<std::mutex> g(mutex_);
    return connections_;
}

std::string ScriptedServer::received(std::size_t i) {
    std::lock_guard<std::mutex> g(mutex_);
    return i < received_.size() ? received_[i] : std::string();
}

std::vector<std::string> ScriptedServer::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

void ScriptedServer::waitFinished(std::size_t i) {
    std::unique_lock<std::mutex> g(mutex_);
    // Connections finish in index order, so finished_ > i means that connection i is done; for i =
    // 0 the count must reach 1. A return can also mean that the server stopped first.
    changed_.wait(g, [&] { return finished_ > i || stopped_; });
}

void ScriptedServer::waitRequests(std::size_t n) {
    std::unique_lock<std::mutex> g(mutex_);
    changed_.wait(g, [&] { return requests_.size() >= n || stopped_; });
}

// Waits for data on fd or a stop; false on stop.
bool ScriptedServer::waitReadable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // A stop wins even when fd has data too. A hang-up on fd counts as readable, and the
        // caller then learns of it from recv.
        return r > 0 && (p[1].revents & POLLIN) == 0;
    }
}

void ScriptedServer::run() {
    for (std::size_t index = 0;; ++index) {
        if (!waitReadable(listenFd_)) {
            break;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        {
            std::lock_guard<std::mutex> g(mutex_);
            ++connections_;
            // Makes the slot that serve() appends to, so received_[index] exists before the first
            // byte arrives.
            received_.resize(index + 1);
        }
        serve(fd, index);
        std::lock_guard<std::mutex> g(mutex_);
        // Counted only after serve() has closed the socket, so a waiter sees the connection fully
        // over.
        ++finished_;
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> g(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

// Leaves bytes beyond the request in pending, so a second request that arrived in the same read is
// found by the next call without waiting. Returns false on a stop, a receive error or a peer that
// closed midway; a partial request then appears in received_ but not in requests_.
bool ScriptedServer::readRequest(int fd, std::size_t index, std::string& pending) {
    for (;;) {
        auto end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The end + 4 covers the headers and the blank line. With the blank line found at 40
            // and a declared length of 5, the request is 49 bytes long.
            std::size_t total = end + 4 + declaredLength(pending.substr(0, end + 2));
            if (pending.size() >= total) {
                std::lock_guard<std::mutex> g(mutex_);
                requests_.push_back(pending.substr(0, total));
                pending.erase(0, total);
                changed_.notify_all();
                return true;
            }
        }
        if (!waitReadable(fd)) {
            return false;
        }
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::lock_guard<std::mutex> g(mutex_);
        received_[index].append(buf, static_cast<std::size_t>(n));
    }
}

void ScriptedServer::serve(int fd, std::size_t index) {
    // A connection beyond the scripts gets a lone stall, so it is read but never answered.
    static const Script kDrain = {stall()};
    const Script& script = index < scripts_.size() ? scripts_[index] : kDrain;
    std::string pending;
    bool open = true;
    for (const Step& s : script) {
        if (!open) {
            break;
        }
        switch (s.kind) {
            case Step::ReadRequest:
                open = readRequest(fd, index, pending);
                break;
            case Step::Send:
                sendAll(fd, s.bytes.data(), s.bytes.size());
                break;
            case Step::Drip:
                // Ends early once the peer has gone.
                for (std::size_t i = 0; open && i < s.bytes.size(); ++i) {
                    if (i > 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
                    }
                    char probe;
                    // Peeking leaves the byte for a later read step. Only a result of 0 means the
                    // peer has closed; -1 with nothing to read counts as still open.
                    open = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 0 &&
                           sendAll(fd, &s.bytes[i], 1);
                }
                break;
            case Step::Close:
                ::shutdown(fd, SHUT_WR);
                open = false;
                break;
            case Step::Reset: {
                // Lingering with a zero time makes the close below discard unsent data and send a
                // reset instead of an orderly end.
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                open = false;
                break;
            }
            case Step::Answer:
                // Ends when readRequest() fails, on the peer's close or a stop, so steps after
                // this one never run.
                while (readRequest(fd, index, pending)) {
                    sendAll(fd, s.bytes.data(), s.bytes.size());
                }
                open = false;
                break;
            case Step::Stall:
                // Wait for the peer to close, recording whatever it still sends.
                for (;;) {
                    if (!waitReadable(fd)) {
                        break;
                    }
                    char buf[4096];
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        break;
                    }
                    std::lock_guard<std::mutex> g(mutex_);
                    received_[index].append(buf, static_cast<std::size_t>(n));
                }
                open = false;
                break;
        }
    }
    ::close(fd);
}

Blackhole::Blackhole() {
    listenFd_ = listenLoopback(0, &port_);
    // One completed connection fills the queue; later handshakes get no answer.
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    // The connect blocks until its handshake is complete, so the queue is taken before a test gets
    // to use the port.
    if (::connect(fillerFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("filler connect");
    }
}

Blackhole::~Blackhole() {
    ::close(fillerFd_);
    ::close(listenFd_);
}

// Lets the kernel choose a free port, then closes the listener, so a connect there is refused as
// long as no other socket takes the number.
int refusedPort() {
    int port = 0;
    int fd = listenLoopback(1, &port);
    ::close(fd);
    return port;
}

}  // namespace tespview::test
