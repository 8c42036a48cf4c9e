// The web viewer's access rules, kept apart from the server so that they are tested alone.
#include "ServeAccess.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>

#include "platform/TextConversion.h"

namespace tespview::tool::serve {

namespace {

// Narrows the view without copying, so the result is valid only as long as the caller's text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// Expects a bare host without brackets or port, as hostName() and parseListenAddress() deliver it.
// Only the text counts; no name is looked up.
bool isLoopbackHost(std::string_view host) {
    const std::string h = platform::asciiLower(host);
    if (h == "localhost" || h == "::1")
        return true;
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    return false;
}

// out is written only after every check has passed, so a failure leaves it as it was.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error) {
    std::string host;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "--listen wants [IPV6]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the last group.
        if (colon == std::string::npos || text.find(':') != colon) {
            error = "--listen wants ADDRESS:PORT";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // An empty host, as in :8080, listens on loopback only, not on every address.
    if (host.empty())
        host = "127.0.0.1";
    char* end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    // An empty port needs its own test, since strtol stops at the terminator there too. A number
    // too large for long is clamped and fails the range check.
    if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
        error = "--listen wants a port from 0 to 65535";
        return false;
    }
    out.host = host;
    out.port = static_cast<int>(p);
    out.loopback = isLoopbackHost(host);
    return true;
}

bool isWildcardHost(std::string_view host) {
    return host == "0.0.0.0" || host == "::";
}

std::string pageAddress(const std::string& host, int port) {
    // Every address: the one that works on this machine, in the family bound.
    const std::string shown = host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
    // A colon marks an IPv6 host, which needs brackets to keep its colons apart from the port.
    const bool v6 = shown.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(port) + "/";
}

bool validToken(std::string_view token, std::string& error) {
    if (token.size() < 8 || token.size() > 256) {
        error = "the token must have 8 to 256 characters";
        return false;
    }
    for (const char c : token) {
        const auto u = static_cast<unsigned char>(c);
        // The cast keeps bytes from 0x80 up from turning negative. A semicolon would cut the token
        // short where requestToken() splits the cookie header.
        if (u <= 0x20 || u >= 0x7F || c == ';' || c == ',' || c == '"' || c == '\\') {
            error = "the token may hold visible ASCII characters except ; , \" and \\";
            return false;
        }
    }
    return true;
}

bool tokensEqual(std::string_view given, std::string_view expected) {
    // Every byte of the expected token is looked at, whatever the given one holds.
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); i++) {
        // Missing bytes count as 0; the length difference is already in diff, so a short token
        // cannot match.
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0 && !expected.empty();
}

// A bearer token wins over the cookie, and its scheme matches in any case. Without either the
// result is empty, which tokensEqual() never accepts.
std::string requestToken(std::string_view authorization, std::string_view cookieHeader) {
    const std::string_view auth = trim(authorization);
    if (auth.size() > 7 && platform::asciiLower(auth.substr(0, 7)) == "bearer ")
        return std::string(trim(auth.substr(7)));
    const std::string_view name = kTokenCookie;
    std::string_view rest = cookieHeader;
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        const std::string_view pair = trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        // Splits at the first equals sign, so a value may contain more of them.
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name)
            return std::string(trim(pair.substr(eq + 1)));
    }
    return {};
}

std::string hostName(std::string_view hostHeader) {
    std::string_view h = trim(hostHeader);
    if (!h.empty() && h.front() == '[') {
        // An unclosed bracket gives an empty name, which isLoopbackHost() refuses.
        const std::size_t close = h.find(']');
        return close == std::string_view::npos ? std::string()
                                               : platform::asciiLower(h.substr(1, close - 1));
    }
    const std::size_t colon = h.find(':');
    return platform::asciiLower(h.substr(0, colon));
}

// Without a token the Host header must name loopback literally; another name is refused even if it
// resolves to 127.0.0.1.
bool hostAllowed(std::string_view hostHeader, bool tokenRequired) {
    if (tokenRequired)
        return true;
    return isLoopbackHost(hostName(hostHeader));
}

bool originAllowed(std::string_view origin, std::string_view hostHeader) {
    origin = trim(origin);
    if (origin.empty())
        return true;  // not sent by a browser: no other site is involved
    // The port takes part in the comparison: a page from localhost:9090 is refused when Host says
    // localhost:8080.
    return platform::asciiLower(origin) == "http://" + platform::asciiLower(trim(hostHeader));
}

bool isJsonContentType(std::string_view contentType) {
    const std::size_t semi = contentType.find(';');
    // Parameters are cut off first, so application/json; charset=utf-8 passes.
    return platform::asciiLower(trim(contentType.substr(0, semi))) == "application/json";
}

}  // namespace tespview::tool::serve
