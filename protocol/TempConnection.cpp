// Temporary connections and the routing of commands between them and the session.
#include "protocol/TempConnection.h"

namespace tespview::protocol {

TempConnection::~TempConnection() {
    httpClose(&conn_);
    httpRelease(&conn_);
}

ProtocolResult TempConnection::open(const TempConnectionSettings& s) {
    if (s.host.empty())
        return kResultNoHost;
    httpClose(&conn_);
    httpRelease(&conn_);
    const bool resolved = httpInit(&conn_, s.host.c_str(), s.port) == 0;
    // Without serverUrl the host cannot go into a request at all; a name that does not resolve
    // is fine when a proxy carries the request.
    if (conn_.serverUrl.empty() || (!resolved && s.proxyHost.empty()))
        return kResultFailed;
    conn_.options = HTTP_KEEPALIVE | (s.httpVersion == 11 ? HTTP_VERSION11 : 0);
    if (!s.user.empty() && !s.password.empty() &&
        httpSetAuth(&conn_, s.user.c_str(), s.password.c_str()) == 0)
        conn_.options |= HTTP_AUTH;
    if (!s.proxyHost.empty())
        httpSetProxy(&conn_, s.proxyHost.c_str(), s.proxyPort);
    if (s.connectTimeout >= 0)
        httpSetConnectTimeout(&conn_, s.connectTimeout);
    if (s.recvTimeout >= 0)
        httpSetRecvTimeout(&conn_, s.recvTimeout);
    if (!s.userAgent.empty())
        httpSetUserAgent(&conn_, s.userAgent.c_str());
    return kResultOk;
}

ProtocolResult RunInSession(SessionContext* ctx, const RoutedCommand& command) {
    if (ctx == nullptr)
        return kResultFailed;
    const std::optional<std::string> line = ctx->connectionId.get();
    return command(&ctx->commandConn, line ? line->c_str() : nullptr);
}

ProtocolResult RunRouted(SessionContext* ctx, const TempConnectionSettings& settings,
                         bool temporaryOnly, const RoutedCommand& command) {
    if (!temporaryOnly && ctx != nullptr) {
        const std::optional<std::string> line = ctx->connectionId.get();
        if (line)
            return command(&ctx->commandConn, line->c_str());
    }
    TempConnection temp;
    if (const ProtocolResult r = temp.open(settings); r != kResultOk)
        return r;
    return command(temp.connection(), nullptr);
}

}  // namespace tespview::protocol
