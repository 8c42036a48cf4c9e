// Who may use the web viewer: the listening address, the token and the rules on Host, Origin
// and content type that keep other sites in the same browser from steering the camera.
#pragma once

#include <string>
#include <string_view>

namespace tespview::tool::serve {

struct ListenAddress {
    std::string host;  // as bound: "127.0.0.1", "::1", "0.0.0.0", a name
    int port = 0;      // 0: any free port
    bool loopback = false;
};

// Parses ADDR:PORT, [IPV6]:PORT or :PORT (loopback). False with the reason in error.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

// True for 0.0.0.0 and ::, which listen on every address of the machine.
bool isWildcardHost(std::string_view host);

// "http://HOST:PORT/" for the address a person types; IPv6 in brackets, loopback for a
// wildcard.
std::string pageAddress(const std::string& host, int port);

// A token is 8 to 256 visible ASCII characters that fit a cookie unquoted.
bool validToken(std::string_view token, std::string& error);

// Compares in time that depends on the expected token's length only.
bool tokensEqual(std::string_view given, std::string_view expected);

// The token a request carries: "Authorization: Bearer T", else the cookie kTokenCookie.
inline constexpr const char* kTokenCookie = "tespview_token";
std::string requestToken(std::string_view authorization, std::string_view cookieHeader);

// The host name of a Host header, without port or IPv6 brackets, lower-cased.
std::string hostName(std::string_view hostHeader);

// Without a token only loopback names reach the server, so that a name that resolves to this
// machine from another site's page (DNS rebinding) is turned away.
bool hostAllowed(std::string_view hostHeader, bool tokenRequired);

// A changing request's Origin, when the browser sends one, must be the page's own.
bool originAllowed(std::string_view origin, std::string_view hostHeader);

// "application/json", with parameters allowed after a semicolon.
bool isJsonContentType(std::string_view contentType);

}  // namespace tespview::tool::serve
