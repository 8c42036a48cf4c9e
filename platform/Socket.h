// Thin POSIX socket calls for the transport: resolution, connect, send, receive, waits.
#pragma once

#include <cstddef>
#include <memory>

struct addrinfo;

namespace tespview::platform {

struct AddressListDeleter {
    void operator()(addrinfo* list) const;
};
// A resolver result; only its first entry is used by the transport.
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// Resolves host and decimal service text for a TCP stream socket in any family.
// 0 and the list, or -1.
int resolveAddress(const char* host, const char* service, AddressList& out);

// A new stream socket for the first entry of the list, or -1.
int socketCreate(const addrinfo* entry);
// Switches a socket between blocking and non-blocking mode; 0 or -1.
int socketSetNonBlocking(int fd, bool nonBlocking);
// Connects to the first entry; in non-blocking mode the attempt is only started.
// 0 connected (or started), -1 failed at once.
int socketConnect(int fd, const addrinfo* entry);

enum class ConnectWait { Connected, Timeout, Refused, Error };
// Waits at most `seconds` whole seconds for a started connect to finish.
ConnectWait socketWaitConnect(int fd, int seconds);

// Waits for readable data: 1 readable (or closed), 0 time-out, -1 failure.
// A negative timeout waits without a limit.
int socketWaitReadable(int fd, int timeoutSeconds);
// The same with a time-out in milliseconds.
int socketWaitReadableMs(int fd, int timeoutMs);

// Sends without raising SIGPIPE; bytes taken, or -1.
long socketSend(int fd, const void* data, std::size_t length);
// Receives; bytes received, 0 when the peer closed, -1 on error.
long socketRecv(int fd, void* buffer, std::size_t length);
// Bounds every later blocking receive on fd to `seconds` (0 or less: no bound); 0 or -1.
int socketSetRecvTimeout(int fd, int seconds);
// True when the last failed call on this thread saw the peer reset the connection.
bool socketLastErrorWasReset();

// Ends both directions (waking a receive blocked on another thread), then closes.
void socketShutdown(int fd);
void socketClose(int fd);

}  // namespace tespview::platform
