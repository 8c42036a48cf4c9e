// Drives each step of the reply reader alone over fuzzer bytes: the status line parser, the
// header line parser, the header block reader, and the status line read with its one re-send.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/Http.h"
#include "http/HttpTesting.h"
#include "http/ReplyReader.h"

using namespace tespview;

namespace {

// Sends what the socket takes without blocking, then ends the sending side.
void feed(int fd, const uint8_t* data, std::size_t size) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

// A record reading from a socket pair whose far end has sent the bytes and closed.
bool attachFed(HttpConnection* conn, const uint8_t* data, std::size_t size, int* far) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return false;
    }
    feed(sv[1], data, size);
    *far = sv[1];
    return httpAttachSocket(conn, sv[0]) == 0;
}

void checkReply(const HttpReply& r) {
    if (r.contentLength < -1 ||
        (r.contentKind != -1 && r.contentKind != REPLY_TEXT && r.contentKind != REPLY_JPEG)) {
        __builtin_trap();
    }
}

// A loopback listener the re-sent requests connect to, made once.
int listener(int* port) {
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            __builtin_trap();
        }
        bound = ntohs(a.sin_port);
    }
    *port = bound;
    return fd;
}

// The status line read of a kept (or fresh) connection, the re-send decision and the re-send
// to the listener, which answers with the second part.
void statusWithResend(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    const bool alive = (data[0] & 1) != 0;
    const std::size_t firstLength = data[1] < size - 2 ? data[1] : size - 2;
    const uint8_t* first = data + 2;
    const uint8_t* second = first + firstLength;
    const std::size_t secondLength = size - 2 - firstLength;

    int port = 0;
    const int listenFd = listener(&port);
    HttpConnection conn;
    if (httpInit(&conn, "127.0.0.1", port) != 0) {
        __builtin_trap();
    }
    conn.options = HTTP_KEEPALIVE;
    int far = -1;
    if (!attachFed(&conn, first, firstLength, &far)) {
        return;
    }
    conn.state = alive ? CONN_ALIVE : 0;
    conn.lastPath = "/a";
    char line[kHttpMaxLine + 1];
    int got = httpReadStatusLine(&conn, line, kNoDeadline);
    if (got < 3) {
        httpClose(&conn);
        if (httpMayResend(&conn, got, false)) {
            if (httpResend(&conn) != 0 || conn.lastPath || (conn.state & CONN_RESEND) != 0) {
                __builtin_trap();  // the listener takes the connection; the path goes once
            }
            const int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer >= 0) {
                feed(peer, second, secondLength);
                got = httpReadStatusLine(&conn, line, kNoDeadline);
                // A second failure is final: nothing is left to re-send.
                if (got >= 0 && got < 3 && httpResend(&conn) != -1) {
                    __builtin_trap();
                }
                ::close(peer);
            }
        }
    }
    if (got > kHttpMaxLine) {
        __builtin_trap();
    }
    if (got >= 0) {
        int version = 0;
        int32_t status = -1;
        httpParseStatusLine(line, &version, &status);
    }
    httpClose(&conn);
    httpRelease(&conn);
    ::close(far);
}

}  // namespace

// First byte: which step. The rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t step = data[0] & 3;
    ++data;
    --size;
    switch (step) {
        case 0: {
            // A status line as the reader leaves it: at most kHttpMaxLine characters.
            const std::string line(reinterpret_cast<const char*>(data),
                                   size < kHttpMaxLine ? size : kHttpMaxLine);
            int version = 0;
            int32_t status = -1;
            if (httpParseStatusLine(line.c_str(), &version, &status) &&
                (version < 0 || version > 99 || status < -1 || status > 9999)) {
                __builtin_trap();
            }
            break;
        }
        case 1: {
            // Header lines one after another into one reply.
            HttpReply reply;
            HttpVerdict verdict = HttpVerdict::None;
            std::size_t at = 0;
            while (at < size) {
                std::size_t end = at;
                while (end < size && data[end] != '\n') {
                    ++end;
                }
                const std::string line(reinterpret_cast<const char*>(data + at), end - at);
                httpParseHeaderLine(line.c_str(), &reply, &verdict);
                at = end + 1;
            }
            checkReply(reply);
            break;
        }
        case 2: {
            // The header block reader over a peer that sent the bytes and closed.
            HttpConnection conn;
            int far = -1;
            if (!attachFed(&conn, data, size, &far)) {
                break;
            }
            HttpReply reply;
            HttpHeaderText text;
            HttpVerdict verdict = HttpVerdict::None;
            httpReadHeaderLines(&conn, &reply, &text, &verdict, kNoDeadline);
            if (text.size() > kHttpMaxHeader) {
                __builtin_trap();
            }
            checkReply(reply);
            httpClose(&conn);
            ::close(far);
            break;
        }
        default:
            statusWithResend(data, size);
            break;
    }
    return 0;
}
