// One TCP connection: resolution, connect with one-second waits, send, exact and line receive.
#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "http/Http.h"
#include "http/HttpSocket.h"
#include "http/HttpTesting.h"

namespace tespview {

namespace p = platform;

HttpSocket::~HttpSocket() {
    p::socketClose(fd_);
}

std::shared_ptr<HttpSocket> httpAcquireSocket(HttpConnection* conn) {
    p::Lock guard(conn->lock);
    return conn->handle_;
}

namespace {

// Resolves host and port into out as a TCP stream address in any family.
int resolve(const char* host, int32_t port, p::AddressList& out) {
    if (port < 0 || port > 65535) {
        return -1;
    }
    char service[8];
    std::snprintf(service, sizeof service, "%d", static_cast<int>(port));
    return p::resolveAddress(host, service, out);
}

// Host names go into the Host header and the request line: no blanks or control bytes.
bool isSafeHost(const char* host) {
    if (*host == '\0') {
        return false;
    }
    for (const char* c = host; *c != '\0'; ++c) {
        auto b = static_cast<unsigned char>(*c);
        if (b <= 0x20 || b == 0x7F) {
            return false;
        }
    }
    return true;
}

// An IPv6 address, with a zone after "%" when one is given (a link-local address names the
// interface it is reached through). The zone keeps to the letters, digits and marks a URL
// carries unescaped.
bool isIpv6Literal(const std::string& text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string::npos) {
        const std::string zone = text.substr(percent + 1);
        if (zone.empty() || zone.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                                   "vwxyz0123456789-._~") != std::string::npos) {
            return false;
        }
    }
    in6_addr ignored;
    return ::inet_pton(AF_INET6, text.substr(0, percent).c_str(), &ignored) == 1;
}

// The literal as URLs and the Host header write it: in brackets, a zone's "%" as "%25".
std::string bracketed(const std::string& literal) {
    const std::size_t percent = literal.find('%');
    std::string out(1, '[');
    out.append(literal, 0, percent);
    if (percent != std::string::npos) {
        out += "%25";
        out.append(literal, percent + 1);
    }
    out += ']';
    return out;
}

// The name the resolver gets and the form URLs and the Host header carry. An IPv6 literal,
// given with or without brackets (a zone as "%zone", or "%25zone" inside brackets), resolves
// bare and is written in brackets; a host with a colon or a bracket that is no IPv6 literal
// is refused.
bool splitHost(const char* host, std::string* bare, std::string* inUrl) {
    if (!isSafeHost(host)) {
        return false;
    }
    const std::string text(host);
    if (text.front() == '[') {
        if (text.size() < 2 || text.back() != ']') {
            return false;
        }
        *bare = text.substr(1, text.size() - 2);
        const std::size_t encoded = bare->find("%25");
        if (encoded != std::string::npos) {
            bare->erase(encoded + 1, 2);
        }
    } else if (text.find_first_of("[]") != std::string::npos) {
        return false;
    } else if (text.find(':') == std::string::npos) {
        *bare = text;
        *inUrl = text;
        return true;
    } else {
        *bare = text;
    }
    *inUrl = bracketed(*bare);
    return isIpv6Literal(*bare);
}

// Closes the socket if it is still the one given (a failed connect attempt).
void closeIfCurrent(HttpConnection* conn, const std::shared_ptr<HttpSocket>& sock) {
    p::Lock guard(conn->lock);
    if (conn->handle_ == sock) {
        httpClose(conn);
    }
}

// Applies the record's receive time-out to the socket, so that no receive blocks longer.
void applyRecvTimeout(HttpConnection* conn, HttpSocket& sock) {
    int wanted = conn->recvTimeout > 0 ? conn->recvTimeout : 0;
    if (sock.appliedRecvTimeout_ != wanted && p::socketSetRecvTimeout(sock.fd_, wanted) == 0) {
        sock.appliedRecvTimeout_ = wanted;
    }
}

int recvTimeoutMs(const HttpConnection* conn) {
    constexpr int32_t kLongest = INT_MAX / 1000;
    return conn->recvTimeout > kLongest ? INT_MAX : conn->recvTimeout * 1000;
}

// Milliseconds left until the deadline, at least 0; INT_MAX when there is none.
int msLeft(HttpDeadline deadline) {
    if (deadline == kNoDeadline) {
        return INT_MAX;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// Waits for incoming data when a receive time-out is set, at most the time-out and never past
// the deadline; true when data is there.
bool waitReadable(HttpConnection* conn, const HttpSocket& sock, HttpDeadline deadline) {
    if (conn->recvTimeout <= 0) {
        return true;
    }
    const int left = msLeft(deadline);
    return left > 0 && p::socketWaitReadableMs(sock.fd_, std::min(recvTimeoutMs(conn), left)) == 1;
}

// Before a receive that the socket's own time-out bounds: waits first only when the deadline
// is nearer than that time-out.
bool waitBeforeByte(HttpConnection* conn, const HttpSocket& sock, HttpDeadline deadline) {
    if (conn->recvTimeout <= 0 || deadline == kNoDeadline) {
        return true;
    }
    return msLeft(deadline) >= recvTimeoutMs(conn) || waitReadable(conn, sock, deadline);
}

}  // namespace

int httpInit(HttpConnection* conn, const char* host, int32_t port) {
    if (conn == nullptr || host == nullptr) {
        return -1;
    }
    {
        p::Lock guard(conn->lock);
        conn->address.reset();
        conn->options = 0;
        conn->state = 0;
        conn->socket = -1;
        conn->handle_.reset();
        conn->userAgentLine.clear();
        conn->serverUrl.clear();
        conn->authToken.clear();
        conn->lastPath.reset();
        conn->connectTimeout = -1;
        conn->recvTimeout = -1;
    }
    std::string bare;
    std::string inUrl;
    if (!splitHost(host, &bare, &inUrl) || port < 0 || port > 65535) {
        return -1;
    }
    // Formed whether or not the name resolves here: through a proxy only the proxy needs to.
    conn->serverUrl = "http://" + inUrl + ":" + std::to_string(port);
    return resolve(bare.c_str(), port, conn->address);
}

int httpSetProxy(HttpConnection* conn, const char* host, int32_t port) {
    if (conn == nullptr) {
        return -1;
    }
    conn->options |= HTTP_PROXY;
    std::string bare;
    std::string inUrl;
    p::AddressList proxy;
    if (host == nullptr || !splitHost(host, &bare, &inUrl) ||
        resolve(bare.c_str(), port, proxy) != 0) {
        // No request may go straight to the camera while a proxy is asked for: without the
        // proxy's address the record has none, and every connect fails.
        conn->address.reset();
        return -1;
    }
    conn->address = std::move(proxy);
    return 0;
}

int httpSetConnectTimeout(HttpConnection* conn, int32_t seconds) {
    if (conn == nullptr) {
        return -1;
    }
    conn->connectTimeout = seconds;
    return 0;
}

int httpSetRecvTimeout(HttpConnection* conn, int32_t seconds) {
    if (conn == nullptr) {
        return -1;
    }
    conn->recvTimeout = seconds;
    return 0;
}

int httpConnect(HttpConnection* conn) {
    if (conn == nullptr || !conn->address) {
        return -1;
    }
    if (conn->socket >= 0) {
        httpClose(conn);
    }
    const addrinfo* entry = conn->address.get();
    std::shared_ptr<HttpSocket> sock;
    {
        p::Lock guard(conn->lock);
        int fd = p::socketCreate(entry);
        if (fd < 0) {
            return -1;
        }
        sock = std::make_shared<HttpSocket>(fd);
        conn->handle_ = sock;
        conn->socket = fd;
    }
    const int fd = sock->fd_;
    // The connect always runs non-blocking in one-second waits, so that a close from another
    // thread ends it; without a time-out the waits simply never run out.
    if (p::socketSetNonBlocking(fd, true) != 0) {
        closeIfCurrent(conn, sock);
        return -1;
    }
    const bool limited = conn->connectTimeout > 0;
    int waitsLeft = conn->connectTimeout;
    bool started = p::socketConnect(fd, entry) == 0;
    if (!started && !limited) {
        closeIfCurrent(conn, sock);
        return -1;
    }
    for (;;) {
        if (limited) {
            --waitsLeft;
        }
        p::ConnectWait w = p::socketWaitConnect(fd, 1);
        if (sock->closed_) {
            break;
        }
        if (w == p::ConnectWait::Connected) {
            if (p::socketSetNonBlocking(fd, false) != 0) {
                break;
            }
            return 0;
        }
        if (w == p::ConnectWait::Error) {
            break;
        }
        if (w == p::ConnectWait::Refused) {
            if (!limited || waitsLeft <= 0) {
                break;
            }
            p::socketConnect(fd, entry);
            continue;
        }
        if (limited && waitsLeft <= 0) {
            break;
        }
    }
    closeIfCurrent(conn, sock);
    return -1;
}

int httpClose(HttpConnection* conn) {
    if (conn == nullptr) {
        return 0;
    }
    p::Lock guard(conn->lock);
    // Marked closed before the wake, so that a woken receive sees why it ended.
    conn->socket = -1;
    if (conn->handle_) {
        conn->handle_->closed_ = true;
        // Wakes a send, receive or wait on another thread; the descriptor itself is closed
        // when the last of them lets go of the handle.
        p::socketShutdown(conn->handle_->fd_);
        conn->handle_.reset();
    }
    return 0;
}

int httpAttachSocket(HttpConnection* conn, int fd) {
    if (conn == nullptr || fd < 0) {
        return -1;
    }
    httpClose(conn);
    p::Lock guard(conn->lock);
    conn->handle_ = std::make_shared<HttpSocket>(fd);
    conn->socket = fd;
    return 0;
}

int httpSend(HttpConnection* conn, const void* data, std::size_t length) {
    if (conn == nullptr) {
        return -1;
    }
    auto sock = httpAcquireSocket(conn);
    if (!sock) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (data == nullptr) {
        return -1;
    }
    auto* at = static_cast<const char*>(data);
    while (length > 0) {
        long n = p::socketSend(sock->fd_, at, length);
        if (n <= 0) {
            return -1;
        }
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

int httpRecv(HttpConnection* conn, void* buffer, int32_t count) {
    return httpRecvUntil(conn, buffer, count, kNoDeadline);
}

int httpRecvUntil(HttpConnection* conn, void* buffer, int32_t count, HttpDeadline deadline) {
    if (conn == nullptr || buffer == nullptr) {
        return -1;
    }
    auto sock = httpAcquireSocket(conn);
    if (!sock) {
        return -1;
    }
    applyRecvTimeout(conn, *sock);
    auto* at = static_cast<char*>(buffer);
    int32_t total = -1;
    while (count > 0) {
        if (!waitReadable(conn, *sock, deadline)) {
            return -1;
        }
        long n = p::socketRecv(sock->fd_, at, static_cast<std::size_t>(count));
        if (n < 0 || sock->closed_) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        at += n;
        count -= static_cast<int32_t>(n);
        total = total < 0 ? static_cast<int32_t>(n) : total + static_cast<int32_t>(n);
    }
    return total;
}

int httpRecvLineUntil(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase,
                      bool* ended, HttpDeadline deadline) {
    *ended = false;
    if (conn == nullptr || buffer == nullptr || maxChars < 0) {
        return -1;
    }
    auto sock = httpAcquireSocket(conn);
    if (!sock) {
        return -1;
    }
    applyRecvTimeout(conn, *sock);
    if (!waitReadable(conn, *sock, deadline) || sock->closed_) {
        return -1;
    }
    int32_t stored = 0;
    for (bool first = true; stored < maxChars; first = false) {
        // The first byte is there; the socket's time-out bounds each later one, and the
        // deadline the whole line.
        if (!first && !waitBeforeByte(conn, *sock, deadline)) {
            return -1;
        }
        char c;
        long n = p::socketRecv(sock->fd_, &c, 1);
        if (n < 0) {
            if (stored == 0 && p::socketLastErrorWasReset() && !sock->closed_) {
                break;
            }
            return -1;
        }
        if (n == 0) {
            if (sock->closed_) {
                return -1;
            }
            break;
        }
        if (lowerCase) {
            if (c == '\n') {
                *ended = true;
                break;
            }
            if (c == '\r') {
                continue;
            }
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            buffer[stored++] = c;
        } else {
            buffer[stored++] = c;
            if (c == '\n') {
                *ended = true;
                break;
            }
        }
    }
    buffer[stored] = '\0';
    return stored;
}

int httpRecvLine(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase) {
    bool ended;
    return httpRecvLineUntil(conn, buffer, maxChars, lowerCase, &ended, kNoDeadline);
}

int httpRelease(HttpConnection* conn) {
    if (conn == nullptr) {
        return -1;
    }
    conn->lastPath.reset();
    conn->authToken.clear();
    conn->serverUrl.clear();
    conn->address.reset();
    conn->userAgentLine.clear();
    return 0;
}

}  // namespace tespview
