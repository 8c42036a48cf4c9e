// Feeds fuzzer bytes as a peer's reply through a socketpair into the reply and body readers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/Http.h"
#include "http/HttpTesting.h"

using namespace tespview;

// First byte: bit 0 the connection was kept alive (allows the re-send path), bits 1-3 the
// body buffer length class. The rest is what the peer sends, then it closes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t flags = data[0];
    ++data;
    --size;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return 0;
    }
    // Only what the socket takes without blocking is sent; the reader sees the end after it.
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);

    HttpConnection conn;
    httpAttachSocket(&conn, sv[0]);
    if ((flags & 1) != 0) {
        conn.state = CONN_ALIVE;
        conn.lastPath = "/a";
    }
    HttpReply reply;
    if (httpReadReply(&conn, &reply) == 0) {
        static const int32_t kLengths[] = {1, 7, 64, 512, 4096, 65536, 1, 16};
        const int32_t length = kLengths[(flags >> 1) & 7];
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        int r = httpReadBody(&conn, &reply, buffer.data(), length);
        if (r > length) {
            __builtin_trap();
        }
    }
    httpClose(&conn);
    ::close(sv[1]);
    return 0;
}
