// The two ways a command is exchanged, and the pieces they are made of.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "http/Http.h"
#include "protocol/ProtocolResult.h"

namespace tespview::protocol {

// A reply body read in full: length bytes followed by a NUL, so it is a terminated text.
struct ReplyBody {
    std::unique_ptr<char[]> data;
    int32_t length = 0;
    char* text() { return data.get(); }
};

// Formats a path printf-style (at most 2047 characters) and sends it as a GET. 0, or -1 when
// the path is too long or the request cannot be sent.
ProtocolResult SendPath(HttpConnection* conn, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
ProtocolResult SendPathV(HttpConnection* conn, const char* format, va_list args);

// httpReadReply: 0, or -1 (the transport has closed the connection).
ProtocolResult ReadHeader(HttpConnection* conn, HttpReply* reply);

// Maps the server result; a failure closes the connection and is returned.
ProtocolResult CheckServerStatus(HttpConnection* conn, int32_t serverStatus);

// Reads the whole body of the reply: -1 (connection closed) when it declares no length or
// cannot be read in full.
ProtocolResult ReadBody(HttpConnection* conn, const HttpReply& reply, ReplyBody& body);

// Session command: send, header, server result, body. The HTTP status is not judged.
ProtocolResult SessionExchange(HttpConnection* conn, HttpReply* reply, ReplyBody& body,
                               const char* format, ...) __attribute__((format(printf, 4, 5)));

// Command that may run outside a session. 0 means a body waits to be read: also for a status
// other than 200 that MapHttpStatus lets through, whose body the caller reads like any other.
ProtocolResult SendCommand(HttpConnection* conn, HttpReply* reply, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// SendCommand followed by ReadBody: the frame of the queries that may run outside a session.
ProtocolResult CommandWithBody(HttpConnection* conn, HttpReply* reply, ReplyBody& body,
                               const char* format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace tespview::protocol
