// One TCP connection: resolution, connect with one-second waits, send, exact and line receive.
#include <netdb.h>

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

// Waits for the start of incoming data when a receive time-out is set; true when data is there.
bool waitReadable(HttpConnection* conn, const HttpSocket& sock) {
    if (conn->recvTimeout <= 0) {
        return true;
    }
    return p::socketWaitReadable(sock.fd_, conn->recvTimeout) == 1;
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
    if (!isSafeHost(host) || resolve(host, port, conn->address) != 0) {
        return -1;
    }
    conn->serverUrl = "http://";
    conn->serverUrl += host;
    conn->serverUrl += ':';
    conn->serverUrl += std::to_string(port);
    return 0;
}

int httpSetProxy(HttpConnection* conn, const char* host, int32_t port) {
    if (conn == nullptr) {
        return -1;
    }
    conn->options |= HTTP_PROXY;
    if (host == nullptr) {
        return -1;
    }
    p::AddressList proxy;
    if (resolve(host, port, proxy) != 0) {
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
    if (conn->handle_) {
        conn->handle_->closed_ = true;
        // Wakes a send, receive or wait on another thread; the descriptor itself is closed
        // when the last of them lets go of the handle.
        p::socketShutdown(conn->handle_->fd_);
        conn->handle_.reset();
    }
    conn->socket = -1;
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
        if (!waitReadable(conn, *sock)) {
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

int httpRecvLineEnded(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase,
                      bool* ended) {
    *ended = false;
    if (conn == nullptr || buffer == nullptr || maxChars < 0) {
        return -1;
    }
    auto sock = httpAcquireSocket(conn);
    if (!sock) {
        return -1;
    }
    applyRecvTimeout(conn, *sock);
    if (!waitReadable(conn, *sock) || sock->closed_) {
        return -1;
    }
    int32_t stored = 0;
    while (stored < maxChars) {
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
    return httpRecvLineEnded(conn, buffer, maxChars, lowerCase, &ended);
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
