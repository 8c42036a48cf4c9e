// Commands that run inside the session or, without one, on a temporary connection made for
// that one command from the control's settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/Http.h"
#include "protocol/ProtocolResult.h"
#include "protocol/SessionContext.h"

namespace tespview::protocol {

// The settings a temporary connection is made from: the control's properties as they are at
// the call.
struct TempConnectionSettings {
    std::string host;
    int32_t port = 80;
    int16_t httpVersion = 10;  // 11: HTTP/1.1
    std::string user;
    std::string password;
    std::string proxyHost;
    int32_t proxyPort = 0;
    int32_t connectTimeout = -1;  // applied when 0 or more
    int32_t recvTimeout = -1;     // applied when 0 or more
    std::string userAgent;        // none is sent when empty
};

// Not a protocol result: a temporary connection was needed and the settings name no host.
// ToErrorCode does not know it; the control reports it as an invalid host.
inline constexpr ProtocolResult kResultNoHost = -1000;

// One HttpConnection for one command, closed and released when it goes.
class TempConnection {
  public:
    TempConnection() = default;
    ~TempConnection();
    TempConnection(const TempConnection&) = delete;
    TempConnection& operator=(const TempConnection&) = delete;

    // Prepares the connection. Credentials go out whenever both user and password are given,
    // and the proxy carries the request whenever its host is given, whatever enableAuth and
    // enableProxy say: those switches choose what a session applies when it opens, while a
    // temporary connection serves the commands that work without a session and so takes what
    // the settings hold. 0; kResultNoHost (nothing is prepared) for an empty host; -1 for a host
    // that cannot go into a request, or one that does not resolve with no proxy to carry it.
    ProtocolResult open(const TempConnectionSettings& settings);
    HttpConnection* connection() { return &conn_; }

  private:
    HttpConnection conn_;
};

// One command on a connection; the connection text is the session's connection line, or null
// outside a session.
using RoutedCommand = std::function<ProtocolResult(HttpConnection* conn, const char* line)>;

// Runs the command on the session's command connection with its connection line (null while
// the context holds none).
ProtocolResult RunInSession(SessionContext* ctx, const RoutedCommand& command);
// While the context holds a connection line, and unless temporaryOnly, as RunInSession; else
// on a TempConnection from settings, with no connection text. The command's result, or the
// failure of TempConnection::open.
ProtocolResult RunRouted(SessionContext* ctx, const TempConnectionSettings& settings,
                         bool temporaryOnly, const RoutedCommand& command);

}  // namespace tespview::protocol
