// HTTP requests: credentials and the request text.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "http/Http.h"
#include "http/Trace.h"

namespace tespview {

namespace {

// Caller texts that go into the request line or a header: no control bytes.
bool hasControl(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        // Compared as unsigned: where char is signed, a byte from 0x80 up would be negative and
        // count as a control byte, so UTF-8 text would be refused.
        auto b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b == 0x7F) {
            return true;
        }
    }
    return false;
}

// Appends pieces to the fixed request buffer while the whole stays within the limit.
class RequestText {
  public:
    bool add(std::string_view piece) {
        // length_ never passes kHttpMaxRequest, so the subtraction cannot wrap. After one refusal
        // ok_ stays false and even a piece that would fit is refused, so the text never has a gap
        // and a single ok() check at the end is enough.
        if (piece.size() > kHttpMaxRequest - length_) {
            ok_ = false;
        }
        if (ok_) {
            std::memcpy(text_ + length_, piece.data(), piece.size());
            length_ += piece.size();
        }
        return ok_;
    }
    bool ok() const { return ok_; }
    std::size_t length() const { return length_; }
    const char* data() const { return text_; }

  private:
    char text_[kHttpMaxRequest + 1];
    std::size_t length_ = 0;
    bool ok_ = true;
};

}  // namespace

// Writes four characters for each group of three bytes begun, plus a NUL, so out needs (n + 2) / 3
// * 4 + 1 bytes. "a:b" (61 3A 62 hex) splits into 24, 19, 41, 34 and gives "YTpi".
void base64Encode(const char* text, char* out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto* in = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = std::strlen(text);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    // A short last group is filled up with zero bits and '=': "a" becomes "YQ==", "a:" becomes
    // "YTo=".
    if (n - i == 1) {
        uint32_t v = uint32_t{in[i]} << 16;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
}

int httpSetUserAgent(HttpConnection* conn, const char* agent) {
    if (conn == nullptr || agent == nullptr || hasControl(agent)) {
        return -1;
    }
    // Stored as a complete header line, which httpRequest adds unchanged; hasControl has refused
    // any CR or LF that would end it early.
    conn->userAgentLine = "User-Agent: ";
    conn->userAgentLine += agent;
    conn->userAgentLine += "\r\n";
    return 0;
}

int httpSetAuth(HttpConnection* conn, const char* user, const char* password) {
    if (conn == nullptr || user == nullptr || password == nullptr || hasControl(user) ||
        hasControl(password)) {
        return -1;
    }
    std::string pair = std::string(user) + ":" + password;
    // For "ab:cd", 5 characters, this is 7 / 3 * 4 + 1 = 9: eight for the token and one for the
    // NUL base64Encode writes, which the resize below drops.
    std::string token((pair.size() + 2) / 3 * 4 + 1, '\0');
    base64Encode(pair.c_str(), token.data());
    token.resize(token.size() - 1);
    conn->authToken = std::move(token);
    return 0;
}

int httpRequest(HttpConnection* conn, const char* path, const void* body, int32_t bodyLength) {
    if (conn == nullptr || path == nullptr || hasControl(path) ||
        (bodyLength > 0 && body == nullptr)) {
        return -1;
    }
    const uint16_t opt = conn->options;
    const bool v11 = (opt & HTTP_VERSION11) != 0;
    const bool keep = (opt & HTTP_KEEPALIVE) != 0;
    const bool proxy = (opt & HTTP_PROXY) != 0;

    // The whole text is built before any connect, so a text that is too long reaches no one.
    RequestText text;
    // A negative length selects GET; 0 is a POST with an empty body, which still sends
    // "Content-Length: 0".
    text.add(bodyLength < 0 ? "GET " : "POST ");
    if (proxy && !conn->serverUrl.empty()) {
        text.add(conn->serverUrl);
    }
    text.add(path);
    if (v11) {
        // HTTP/1.1 keeps a connection unless told to close, HTTP/1.0 closes unless asked to keep
        // it, so each version names only the departure from its default.
        text.add(keep ? " HTTP/1.1\r\n" : " HTTP/1.1\r\nConnection: close\r\n");
        text.add("Host: ");
        text.add(std::string_view(conn->serverUrl)
                     .substr(std::min<std::size_t>(7, conn->serverUrl.size())));
        text.add("\r\n");
    } else if (!keep) {
        text.add(" HTTP/1.0\r\n");
    } else if (proxy) {
        text.add(" HTTP/1.0\r\nProxy-Connection: keep-alive\r\n");
    } else {
        text.add(" HTTP/1.0\r\nConnection: keep-alive\r\n");
    }
    if (!conn->userAgentLine.empty()) {
        text.add(conn->userAgentLine);
    }
    // 0 stands for "no token": a real offset cannot be 0, since the method name comes first.
    std::size_t tokenAt = 0;
    std::size_t tokenLength = 0;
    if ((opt & HTTP_AUTH) != 0 && !conn->authToken.empty()) {
        text.add("Authorization: Basic ");
        tokenAt = text.length();
        tokenLength = conn->authToken.size();
        text.add(conn->authToken);
        text.add("\r\n");
    }
    if (bodyLength < 0) {
        text.add("\r\n");
    } else {
        char end[40];
        std::snprintf(end, sizeof end, "Content-Length: %d\r\n\r\n", static_cast<int>(bodyLength));
        text.add(end);
    }
    if (!text.ok()) {
        return -1;
    }

    // Set by httpResend, which has already emptied lastPath. It is not filled again here, so a
    // second failure finds no path to send. A re-send always connects anew, whatever the state of
    // the old socket.
    if ((conn->state & CONN_RESEND) != 0) {
        conn->state &= static_cast<uint16_t>(~CONN_RESEND);
        if (httpConnect(conn) != 0) {
            return -1;
        }
    } else {
        conn->lastPath = path;
        // A kept connection is used as it is; once closed on this side it is kept no longer.
        if (((conn->state & CONN_ALIVE) == 0 || conn->socket < 0) && httpConnect(conn) != 0) {
            return -1;
        }
    }

    // The body follows only when the header text went out. A failed send does not change the 0
    // returned, so a caller learns of a dead connection when it reads the reply.
    if (httpSend(conn, text.data(), text.length()) == 0 && bodyLength > 0) {
        httpSend(conn, body, static_cast<std::size_t>(bodyLength));
    }

    // The trace keeps the credentials line but never the token.
    std::string traced(text.data(), tokenAt == 0 ? text.length() : tokenAt);
    if (tokenAt != 0) {
        traced.append(text.data() + tokenAt + tokenLength, text.length() - tokenAt - tokenLength);
    }
    httpTraceAndNotify(traced.data(), traced.size(), HTTP_TRACE_REQUEST, 1);
    return 0;
}

int httpGet(HttpConnection* conn, const char* path) {
    return httpRequest(conn, path, nullptr, -1);
}

int httpGetf(HttpConnection* conn, const char* format, ...) {
    if (conn == nullptr || format == nullptr) {
        return -1;
    }
    char path[kHttpMaxPath + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(path, sizeof path, format, args);
    va_end(args);
    // vsnprintf returns the length the whole path needs, so a larger n means it was cut; a cut
    // path is refused, not requested.
    if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxPath) {
        return -1;
    }
    return httpGet(conn, path);
}

}  // namespace tespview
