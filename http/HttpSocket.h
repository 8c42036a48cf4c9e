// Internal: the socket a connection shares between its exchange and a closer on another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "http/Http.h"

namespace tespview {

// Closed when the last user lets go, so a descriptor is never reused under a send or receive.
struct HttpSocket {
    explicit HttpSocket(int fd) : fd_(fd) {}
    ~HttpSocket();
    HttpSocket(const HttpSocket&) = delete;
    HttpSocket& operator=(const HttpSocket&) = delete;

    const int fd_;
    // Set by httpClose: a failure seen afterwards is the close, not the peer.
    std::atomic<bool> closed_{false};
    // The per-receive time-out applied to the socket, in seconds (0: none). Owner thread only.
    int appliedRecvTimeout_ = 0;
};

// The open socket of the record, or null; holds it open for the caller.
std::shared_ptr<HttpSocket> httpAcquireSocket(HttpConnection* conn);

// The moment by which a whole reply header or body must have come; kNoDeadline: none.
using HttpDeadline = std::chrono::steady_clock::time_point;
inline constexpr HttpDeadline kNoDeadline = HttpDeadline::max();

// httpRecv that also fails once the deadline has passed; no wait runs past it.
int httpRecvUntil(HttpConnection* conn, void* buffer, int32_t count, HttpDeadline deadline);
// httpRecvLine that also fails once the deadline has passed, and says whether the line ended
// (LF seen) rather than filled the buffer.
int httpRecvLineUntil(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase,
                      bool* ended, HttpDeadline deadline);

}  // namespace tespview
