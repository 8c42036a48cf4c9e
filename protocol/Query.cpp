// The frame shared by the queries.
#include "protocol/Query.h"

#include <cstdarg>
#include <cstdio>

namespace tespview::protocol {

namespace {

// Formats into text (kHttpMaxPath + 1 bytes): false when the result would not fit.
bool formatPath(char* text, const char* format, va_list args) {
    const int n = std::vsnprintf(text, kHttpMaxPath + 1, format, args);
    // vsnprintf returns the length the whole text needs, even when it cut it. A length of exactly
    // kHttpMaxPath still fits, because the extra byte holds the NUL; a negative value is a
    // formatting error.
    return n >= 0 && static_cast<std::size_t>(n) <= kHttpMaxPath;
}

ProtocolResult sessionQueryWith(SessionContext* ctx, const char* command, BodyReader read,
                                const char* parameters) {
    // A string held by value, so the pointer from c_str() stays valid for the whole exchange.
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    HttpReply reply;
    ReplyBody body;
    // The parameters follow the connection line with no separator, so a caller's tail has to bring
    // its own leading '&'.
    const ProtocolResult r =
        SessionExchange(&ctx->commandConn, &reply, body, "/-pnhttp-01-/%s?%s%s", command,
                        line->c_str(), parameters);
    // Leaving before the reader runs is what keeps the caller's record unchanged after a failed
    // exchange.
    if (r != kResultOk)
        return r;
    return read(body);
}

}  // namespace

std::optional<std::string> SessionLine(const SessionContext* ctx) {
    if (ctx == nullptr)
        return std::nullopt;
    return ctx->connectionId.get();
}

ProtocolResult QueryBody(HttpConnection* conn, BodyReader read, const char* format, ...) {
    if (conn == nullptr || format == nullptr)
        return kResultFailed;
    char path[kHttpMaxPath + 1];
    va_list args;
    va_start(args, format);
    // The result is kept and tested after va_end, so the argument list is closed on the failing
    // path too.
    const bool formatted = formatPath(path, format, args);
    va_end(args);
    if (!formatted)
        return kResultFailed;
    HttpReply reply;
    ReplyBody body;
    // The finished path is passed as an argument, not as the format, so a '%' in it is sent as it
    // is and not expanded a second time.
    const ProtocolResult r = CommandWithBody(conn, &reply, body, "%s", path);
    if (r != kResultOk)
        return r;
    return read(body);
}

ProtocolResult SessionQuery(SessionContext* ctx, const char* command, BodyReader read) {
    return sessionQueryWith(ctx, command, read, "");
}

ProtocolResult SessionQuery(SessionContext* ctx, const char* command, BodyReader read,
                            const char* format, ...) {
    // The whole path is at most kHttpMaxPath long, so a longer tail fails just the same.
    char parameters[kHttpMaxPath + 1];
    va_list args;
    va_start(args, format);
    const bool formatted = formatPath(parameters, format, args);
    va_end(args);
    if (!formatted)
        return kResultFailed;
    return sessionQueryWith(ctx, command, read, parameters);
}

ProtocolResult CameraQuery(HttpConnection* conn, const char* connectionText, const char* command,
                           int32_t cameraId, BodyReader read) {
    // With the text the query reads "?TEXT&camera_id=3", without it "?camera_id=3". A null conn is
    // refused in QueryBody.
    return connectionText != nullptr
               ? QueryBody(conn, read, "/-pnhttp-01-/%s?%s&camera_id=%d", command, connectionText,
                           cameraId)
               : QueryBody(conn, read, "/-pnhttp-01-/%s?camera_id=%d", command, cameraId);
}

}  // namespace tespview::protocol
