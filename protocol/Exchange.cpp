// Command exchange over one connection: send a path, judge the reply, read the body.
#include "protocol/Exchange.h"

#include <cstdio>
#include <new>

namespace tespview::protocol {

namespace {

// Runs one command as a GET on an open connection and turns transport, HTTP and server failures
// into a single ProtocolResult. The steps must run in order: send the path, read the header, judge
// the status, read the body. SendCommand stops before the body and CommandWithBody goes on to read
// it, both through this function; SessionExchange takes the same steps but skips the HTTP status.
// Once a header has been read, a failure closes the connection, so no unread body is left in front
// of the next reply.
ProtocolResult sendCommandV(HttpConnection* conn, HttpReply* reply, const char* format,
                            va_list args) {
    if (conn == nullptr || reply == nullptr)
        return kResultFailed;
    if (SendPathV(conn, format, args) != kResultOk)
        return kResultFailed;
    if (ReadHeader(conn, reply) != kResultOk)
        return kResultFailed;
    if (reply->status != 200) {
        // A status that maps to success returns at once, without the server result or the length
        // being checked; ReadBody still refuses a missing length later.
        const ProtocolResult r = MapHttpStatus(reply->status);
        if (r != kResultOk)
            httpClose(conn);
        return r;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply->serverStatus); r != kResultOk) {
        return r;
    }
    // Success promises a waiting body, so a 200 reply without one is a failure.
    if (reply->contentLength <= 0) {
        httpClose(conn);
        return kResultFailed;
    }
    return kResultOk;
}

}  // namespace

ProtocolResult SendPathV(HttpConnection* conn, const char* format, va_list args) {
    if (conn == nullptr || format == nullptr)
        return kResultFailed;
    char path[kHttpMaxPath + 1];
    const int n = std::vsnprintf(path, sizeof path, format, args);
    // vsnprintf returns the length the whole text needs, so a path that did not fit is caught here
    // and never sent cut off.
    if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxPath)
        return kResultFailed;
    return httpGet(conn, path) == 0 ? kResultOk : kResultFailed;
}

ProtocolResult SendPath(HttpConnection* conn, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The list is used up by this call; a second formatting would need va_copy.
    const ProtocolResult r = SendPathV(conn, format, args);
    va_end(args);
    return r;
}

ProtocolResult ReadHeader(HttpConnection* conn, HttpReply* reply) {
    return httpReadReply(conn, reply) == 0 ? kResultOk : kResultFailed;
}

ProtocolResult CheckServerStatus(HttpConnection* conn, int32_t serverStatus) {
    const ProtocolResult r = MapServerStatus(serverStatus);
    if (r != kResultOk)
        httpClose(conn);
    return r;
}

ProtocolResult ReadBody(HttpConnection* conn, const HttpReply& reply, ReplyBody& body) {
    const int32_t length = reply.contentLength;
    // The declared length comes from the server, so it is bounded before it sizes an allocation.
    if (length <= 0 || length > kHttpMaxBody) {
        httpClose(conn);
        return kResultFailed;
    }
    std::unique_ptr<char[]> data;
    try {
        // The contents are left uninitialised because the read overwrites them; the extra byte
        // holds the terminating NUL.
        data = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        httpClose(conn);
        return kResultFailed;
    }
    data[length] = '\0';
    // A short read is a reply cut off: nothing of it is used.
    if (httpReadBody(conn, &reply, data.get(), length) != length) {
        httpClose(conn);
        return kResultFailed;
    }
    data[length] = '\0';
    // The caller's body is replaced only now, so a failed read leaves it as it was.
    body.data = std::move(data);
    body.length = length;
    return kResultOk;
}

ProtocolResult SessionExchange(HttpConnection* conn, HttpReply* reply, ReplyBody& body,
                               const char* format, ...) {
    if (conn == nullptr || reply == nullptr)
        return kResultFailed;
    va_list args;
    va_start(args, format);
    const ProtocolResult sent = SendPathV(conn, format, args);
    va_end(args);
    if (sent != kResultOk)
        return kResultFailed;
    if (ReadHeader(conn, reply) != kResultOk)
        return kResultFailed;
    // The connection is already closed when this returns a failure, so callers must not close it
    // again or read on.
    if (const ProtocolResult r = CheckServerStatus(conn, reply->serverStatus); r != kResultOk) {
        return r;
    }
    return ReadBody(conn, *reply, body);
}

ProtocolResult SendCommand(HttpConnection* conn, HttpReply* reply, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const ProtocolResult r = sendCommandV(conn, reply, format, args);
    va_end(args);
    return r;
}

ProtocolResult CommandWithBody(HttpConnection* conn, HttpReply* reply, ReplyBody& body,
                               const char* format, ...) {
    va_list args;
    va_start(args, format);
    const ProtocolResult r = sendCommandV(conn, reply, format, args);
    va_end(args);
    if (r != kResultOk)
        return r;
    return ReadBody(conn, *reply, body);
}

}  // namespace tespview::protocol
