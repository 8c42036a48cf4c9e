/*
 * Wraps the POSIX calls a TCP client needs and turns their outcomes into small return codes. The
 * usual order is resolve, create, connect, wait for the connect, then send and receive, and at the
 * end shut down and close. Both wait paths share one poll helper, and interrupted polls, sends and
 * receives are restarted here, so callers do not see EINTR from them.
 */
#include "platform/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tespview::platform {

namespace {
// Written by socketRecv alone. Being thread-local, it is not disturbed by receives on other
// threads.
thread_local bool lastWasReset = false;

int pollFor(int fd, short events, int timeoutMs, short* revents) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;  // a signal is not a time-out; a retry may wait a little longer
        }
        *revents = p.revents;
        return r;
    }
}
}  // namespace

void AddressListDeleter::operator()(addrinfo* list) const {
    if (list != nullptr) {
        ::freeaddrinfo(list);
    }
}

int resolveAddress(const char* host, const char* service, AddressList& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // On failure out keeps its earlier list; on success the new list replaces and frees it.
    if (host == nullptr || service == nullptr || ::getaddrinfo(host, service, &hints, &list) != 0 ||
        list == nullptr) {
        return -1;
    }
    out.reset(list);
    return 0;
}

int socketCreate(const addrinfo* entry) {
    if (entry == nullptr) {
        return -1;
    }
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (entry->ai_protocol == IPPROTO_TCP || entry->ai_family == AF_INET ||
        entry->ai_family == AF_INET6) {
        // Turns off the delay that gathers small writes. A failure is ignored, since the socket
        // still works without the option.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

int socketSetNonBlocking(int fd, bool nonBlocking) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return -1;
    }
    // Starts from the current flags so that the other status flags survive the change.
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int socketConnect(int fd, const addrinfo* entry) {
    if (entry == nullptr) {
        return -1;
    }
    int r = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
    // An interrupted connect goes on in the background, as a non-blocking one does, so both count
    // as started and socketWaitConnect gives the outcome.
    if (r == 0 || errno == EINPROGRESS || errno == EINTR) {
        return 0;
    }
    return -1;
}

ConnectWait socketWaitConnect(int fd, int seconds) {
    short revents = 0;
    int r = pollFor(fd, POLLOUT, seconds * 1000, &revents);
    if (r < 0) {
        return ConnectWait::Error;
    }
    if (r == 0) {
        return ConnectWait::Timeout;
    }
    // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for success,
    // otherwise the error of the failed connect.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return ConnectWait::Error;
    }
    if (err == 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        return ConnectWait::Connected;
    }
    return ConnectWait::Refused;
}

int socketWaitReadable(int fd, int timeoutSeconds) {
    // The largest number of seconds that fits in an int as milliseconds, 2147483. Longer waits are
    // cut to INT_MAX milliseconds, about 24 days.
    constexpr int kLongest = INT_MAX / 1000;
    return socketWaitReadableMs(
        fd,
        timeoutSeconds < 0 ? -1 : (timeoutSeconds > kLongest ? INT_MAX : timeoutSeconds * 1000));
}

int socketWaitReadableMs(int fd, int timeoutMs) {
    short revents = 0;
    int r = pollFor(fd, POLLIN, timeoutMs < 0 ? -1 : timeoutMs, &revents);
    if (r < 0) {
        return -1;
    }
    if (r == 0) {
        return 0;
    }
    // Only an invalid descriptor is a failure here. A hang-up or socket error counts as readable,
    // and the next receive reports it.
    if ((revents & POLLNVAL) != 0) {
        return -1;
    }
    return 1;
}

long socketSend(int fd, const void* data, std::size_t length) {
    for (;;) {
        // May take fewer bytes than length, so the caller has to send the rest.
        long n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

long socketRecv(int fd, void* buffer, std::size_t length) {
    for (;;) {
        long n = ::recv(fd, buffer, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Set on each finished receive, so a later success or a different error clears an earlier
        // reset.
        lastWasReset = (n < 0 && errno == ECONNRESET);
        return n;
    }
}

int socketSetRecvTimeout(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds > 0 ? seconds : 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

bool socketLastErrorWasReset() { return lastWasReset; }

// Leaves the descriptor open, so its number cannot be reused while another thread is still inside
// a receive. Close it once that thread is done.
void socketShutdown(int fd) {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

void socketClose(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace tespview::platform
