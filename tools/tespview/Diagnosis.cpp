// Looking into a failed connection: name, connect, one plain request.
#include "Diagnosis.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>

#include "ExitStatus.h"
#include "http/Http.h"
#include "platform/Socket.h"

namespace tespview::tool {

namespace {

// "host port N", with the numeric address when the host was a name.
std::string addressText(const std::string& host, int port, const addrinfo* entry) {
    std::string text = host + " port " + std::to_string(port);
    char numeric[NI_MAXHOST] = "";
    // The name stands alone when there is no entry, when the conversion fails, or when host
    // already is the numeric address and would just be repeated.
    if (entry != nullptr &&
        ::getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                      NI_NUMERICHOST) == 0 &&
        host != numeric)
        text += std::string(" (") + numeric + ")";
    return text;
}

// Resolves host as the transport does; the resolver's own words on failure.
bool resolve(const std::string& host, int port, platform::AddressList& out, std::string& why) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are wanted. The stream type below keeps the resolver from
    // listing the same address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int r = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (r != 0 || list == nullptr) {
        why = r != 0 ? ::gai_strerror(r) : "no address";
        return false;
    }
    // From here out owns the list and frees it. On failure out is left as it was and why holds the
    // reason.
    out.reset(list);
    return true;
}

// One connect to the first address, as the transport makes it.
platform::ConnectWait tryConnect(const addrinfo* entry, int seconds) {
    const int fd = platform::socketCreate(entry);
    // There is no descriptor to close yet, so this is the one return that skips socketClose.
    if (fd < 0)
        return platform::ConnectWait::Error;
    platform::ConnectWait result = platform::ConnectWait::Error;
    // Non-blocking mode must come before the connect: the wait is then bounded by seconds instead
    // of by the system's own, often much longer, connect timeout. If either step fails, the result
    // stays Error.
    if (platform::socketSetNonBlocking(fd, true) == 0 && platform::socketConnect(fd, entry) == 0)
        result = platform::socketWaitConnect(fd, seconds);
    // Closed even when connected: this socket only tests the address, and plainRequest makes its
    // own connection.
    platform::socketClose(fd);
    return result;
}

// The reply to one plain request through the transport, or the reason there was none.
Verdict plainRequest(const ViewerOptions& o, const std::string& peer) {
    HttpConnection c;
    // The verdict starts as success and stays so when none of the tests below applies, that is
    // when a reply came with the server's status header and was not a 401.
    Verdict v{kExitOk, ""};
    if (httpInit(&c, o.host.c_str(), o.port) != 0 ||
        (!o.proxyHost.empty() && httpSetProxy(&c, o.proxyHost.c_str(), o.proxyPort) != 0)) {
        // Released after a failed preparation too, since httpInit may have succeeded before
        // httpSetProxy failed.
        httpRelease(&c);
        return {kExitUnreachable, "cannot prepare a request to " + peer};
    }
    if (o.httpVersion == 11)
        c.options |= HTTP_VERSION11;
    // Credentials are sent only when both parts are given, the same test credentialsMessage uses
    // to choose between asking for them and calling them refused.
    if (!o.user.empty() && !o.password.empty() &&
        httpSetAuth(&c, o.user.c_str(), o.password.c_str()) == 0)
        c.options |= HTTP_AUTH;
    httpSetConnectTimeout(&c, o.connectTimeout);
    httpSetRecvTimeout(&c, o.recvTimeout);
    httpSetUserAgent(&c, "Tesp-SDKViewer/001");
    // A steady clock, so that a change of the system time during the request cannot distort the
    // measured wait.
    const auto start = std::chrono::steady_clock::now();
    HttpReply reply;
    const bool answered =
        httpGet(&c, "/-pnhttp-01-/GetSystemInfo") == 0 && httpReadReply(&c, &reply) == 0;
    // Taken before the connection is closed, so that closing does not count as waiting.
    const auto waited = std::chrono::steady_clock::now() - start;
    httpClose(&c);
    httpRelease(&c);
    const std::string seconds = std::to_string(o.recvTimeout) + " s";
    // The transport's result does not separate a timeout from a closed connection here, so the
    // elapsed time decides. With recvTimeout 10, a failure after 10 s or more is a timeout, and
    // one after 0.2 s means that the peer hung up.
    if (!answered && waited >= std::chrono::seconds(o.recvTimeout)) {
        v = {kExitTimeout, peer + " accepted the connection but sent no reply within " + seconds};
    } else if (!answered) {
        v = {kExitNotCamera, peer +
                                 " closed the connection without an HTTP reply: not a camera "
                                 "server"};
    } else if (reply.status == 401) {
        // Tested before the missing header, so a 401 counts as a credentials matter whoever sent
        // it. The message is left empty for probeServer to fill in.
        v = {kExitCredentials, ""};
    } else if (reply.serverStatus < 0 && !o.proxyHost.empty() && reply.status >= 500) {
        // A 5xx reply without the server's header, such as 502, is taken as the proxy's own answer
        // about the host behind it. A proxy's 404 goes to the next branch instead.
        v = {kExitUnreachable, "the proxy " + o.proxyHost + " port " + std::to_string(o.proxyPort) +
                                   " could not reach " + o.host + " port " +
                                   std::to_string(o.port) + " (HTTP status " +
                                   std::to_string(reply.status) + ")"};
    } else if (reply.serverStatus < 0) {
        v = {kExitNotCamera, peer + " answered with HTTP status " + std::to_string(reply.status) +
                                 " but without the camera server's \"tessaline-status:\" "
                                 "header: not a camera server"};
    }
    return v;
}

std::string credentialsMessage(const ViewerOptions& o) {
    if (o.user.empty() || o.password.empty())
        return "the server wants a user name and password (--user with --password-file or "
               "TESPVIEW_PASSWORD)";
    return "the server refused the credentials of user \"" + o.user + "\"";
}

}  // namespace

Verdict checkProxyName(const ViewerOptions& o) {
    platform::AddressList proxy;
    std::string why;
    // With no proxy host the lookup is skipped and the verdict is good. The addresses found are
    // dropped on return; only the name is checked, not whether the proxy accepts connections.
    if (!o.proxyHost.empty() && !resolve(o.proxyHost, o.proxyPort, proxy, why))
        return {kExitUnreachable,
                "the proxy's name \"" + o.proxyHost + "\" does not resolve (" + why + ")"};
    return {kExitOk, ""};
}

// Goes from cheap to costly and stops at the first failure: names, then a bare connect, then a
// request. The host's name is looked up here even when a proxy is used.
Verdict probeServer(const ViewerOptions& o) {
    platform::AddressList camera;
    std::string why;
    if (!resolve(o.host, o.port, camera, why))
        return {kExitUnreachable, "the name \"" + o.host + "\" does not resolve (" + why + ")"};
    const bool proxied = !o.proxyHost.empty();
    platform::AddressList proxy;
    if (const Verdict v = checkProxyName(o); v.status != kExitOk)
        return v;
    // checkProxyName keeps no addresses, so the proxy is looked up again for the connect below.
    if (proxied)
        resolve(o.proxyHost, o.proxyPort, proxy, why);
    // With a proxy, the connect and the messages concern the proxy, since that is the peer the
    // tool talks to directly.
    const addrinfo* first = proxied ? proxy.get() : camera.get();
    const std::string peer =
        (proxied ? "the proxy " : "") +
        addressText(proxied ? o.proxyHost : o.host, proxied ? o.proxyPort : o.port, first);
    switch (tryConnect(first, o.connectTimeout)) {
        case platform::ConnectWait::Connected:
            break;
        case platform::ConnectWait::Refused:
            return {kExitUnreachable, "connection refused by " + peer};
        case platform::ConnectWait::Timeout:
            return {kExitUnreachable, "no connection to " + peer + " within " +
                                          std::to_string(o.connectTimeout) + " s"};
        case platform::ConnectWait::Error:
            return {kExitUnreachable, "cannot connect to " + peer + " (no route or no network)"};
    }
    Verdict v = plainRequest(o, peer);
    // The words depend on whether credentials were given, so they are chosen here for a refusal
    // found by the probe.
    if (v.status == kExitCredentials)
        v.message = credentialsMessage(o);
    return v;
}

Verdict judgeFailure(const ViewerOptions& o, TespvError_t error, const std::string& controlText,
                     bool lostServer) {
    const std::string said =
        controlText + " (error " + std::to_string(static_cast<int>(error)) + ")";
    switch (error) {
        // The cases that return here need no network, so they are settled without a probe even
        // when lostServer is set.
        case tespvErrorNeedAuth:
            return {kExitCredentials, credentialsMessage(o)};
        case tespvErrorInvalidHost:
        case tespvErrorInvalidUser:
        case tespvErrorInvalidPasswd:
            return {kExitUsage, said};
        case tespvErrorConnect:
            break;
        default:
            // Any other code is a plain camera error unless the session was lost; then it joins
            // the connection failures and is probed.
            if (!lostServer)
                return {kExitCamera, said};
            break;
    }
    Verdict v = probeServer(o);
    // The server answers properly now, so the probe explains nothing and the control's own text is
    // reported.
    if (v.status == kExitOk)
        return {kExitCamera, said};
    return v;
}

}  // namespace tespview::tool
