// Internal: the socket a connection shares between its exchange and a closer on another thread.
#pragma once

#include <atomic>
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

// httpRecvLine that also says whether the line ended (LF seen) rather than filled the buffer.
int httpRecvLineEnded(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase,
                      bool* ended);

}  // namespace tespview
