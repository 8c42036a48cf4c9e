// HTTP requests: credentials, request text, reply status and headers, body, one re-send.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "http/Http.h"
#include "http/HttpSocket.h"
#include "http/Trace.h"

namespace tespview {

namespace {

// Caller texts that go into the request line or a header: no control bytes.
bool hasControl(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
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

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

const char* skipBlanks(const char* s) {
    while (isBlank(*s)) {
        ++s;
    }
    return s;
}

// Matches a header name (with its colon) at the start of a lower-cased line; returns the value
// after the blanks that follow, or null.
const char* headerValue(const char* line, std::string_view name) {
    if (std::strncmp(line, name.data(), name.size()) != 0) {
        return nullptr;
    }
    return skipBlanks(line + name.size());
}

constexpr int32_t kOverflow = INT32_MAX;

// A decimal value: digits (with a sign when allowed) up to the end or a blank. Anything after
// a blank is ignored when cutAtBlank, else only blanks may follow. False when not a number;
// too large values give kOverflow.
bool parseDecimal(const char* s, bool allowSign, bool cutAtBlank, int32_t* out) {
    bool negative = false;
    if (allowSign && (*s == '-' || *s == '+')) {
        negative = *s == '-';
        ++s;
    }
    if (*s < '0' || *s > '9') {
        return false;
    }
    int64_t value = 0;
    bool overflow = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        value = value * 10 + (*s - '0');
        if (value > INT32_MAX) {
            overflow = true;
            value = INT32_MAX;
        }
    }
    if (*s != '\0' && !isBlank(*s)) {
        return false;
    }
    if (!cutAtBlank && *skipBlanks(s) != '\0') {
        return false;
    }
    *out = overflow ? kOverflow : static_cast<int32_t>(negative ? -value : value);
    return true;
}

// A camera-server value: cut at the next blank, -1 when not a number or out of range.
int32_t serverValue(const char* s) {
    int32_t v;
    if (!parseDecimal(s, true, true, &v) || v == kOverflow) {
        return -1;
    }
    return v;
}

enum class Verdict { None, Keep, Close };

// Reads the lower-cased status line; overlong when it does not fit.
int readStatusLine(HttpConnection* conn, char* line, bool* overlong) {
    bool ended = false;
    int r = httpRecvLineEnded(conn, line, kHttpMaxLine, true, &ended);
    *overlong = r == kHttpMaxLine && !ended;
    return r;
}

// Reads one lower-cased header line; -1 also for a line that does not fit or that the peer
// cut off, so a header block counts only when its empty line came.
int readHeaderLine(HttpConnection* conn, char* line) {
    bool ended = false;
    int r = httpRecvLineEnded(conn, line, kHttpMaxLine, true, &ended);
    return ended ? r : -1;
}

int failReply(HttpConnection* conn) {
    httpClose(conn);
    conn->state &= static_cast<uint16_t>(~CONN_ALIVE);
    return -1;
}

}  // namespace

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
    text.add(bodyLength < 0 ? "GET " : "POST ");
    if (proxy && !conn->serverUrl.empty()) {
        text.add(conn->serverUrl);
    }
    text.add(path);
    if (v11) {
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

    if ((conn->state & CONN_RESEND) != 0) {
        conn->state &= static_cast<uint16_t>(~CONN_RESEND);
        if (httpConnect(conn) != 0) {
            return -1;
        }
    } else {
        conn->lastPath = path;
        if ((conn->state & CONN_ALIVE) == 0 && httpConnect(conn) != 0) {
            return -1;
        }
    }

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
    if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxPath) {
        return -1;
    }
    return httpGet(conn, path);
}

int httpReadReply(HttpConnection* conn, HttpReply* reply) {
    if (conn == nullptr || reply == nullptr) {
        return -1;
    }
    *reply = HttpReply{-1, -1, -1, -1, -1, -1};
    char line[kHttpMaxLine + 1];
    char gathered[kHttpMaxHeader];
    std::size_t used = 0;
    auto gather = [&](int length) {
        if (static_cast<std::size_t>(length) + 2 > kHttpMaxHeader - used) {
            return false;
        }
        std::memcpy(gathered + used, line, static_cast<std::size_t>(length));
        used += static_cast<std::size_t>(length);
        gathered[used++] = '\r';
        gathered[used++] = '\n';
        return true;
    };

    bool overlong = false;
    int r = readStatusLine(conn, line, &overlong);
    if (!overlong && r < 3) {
        httpClose(conn);
        const bool wasAlive = (conn->state & CONN_ALIVE) != 0;
        if ((!wasAlive && r != 0) || !conn->lastPath) {
            return failReply(conn);
        }
        conn->state = static_cast<uint16_t>((conn->state & ~CONN_ALIVE) | CONN_RESEND);
        std::string path = std::move(*conn->lastPath);
        conn->lastPath.reset();
        httpRequest(conn, path.c_str(), nullptr, -1);
        conn->state &= static_cast<uint16_t>(~CONN_RESEND);
        r = readStatusLine(conn, line, &overlong);
        if (!overlong && r < 3) {
            return failReply(conn);
        }
    }
    if (overlong || std::strncmp(line, "http/", 5) != 0) {
        return failReply(conn);
    }
    if (r > 3) {
        gather(r);
    }

    int version = 0;
    if (const char* dot = std::strchr(line + 5, '.'); dot != nullptr) {
        char major = dot[-1];
        char minor = dot[1];
        if (major >= '0' && major <= '9' && minor >= '0' && minor <= '9') {
            version = 10 * (major - '0') + (minor - '0');
        }
    }
    if (const char* blank = std::strchr(line, ' '); blank != nullptr) {
        char code[5] = {};
        std::strncpy(code, blank + 1, 4);
        int32_t value = 0;
        int digits = 0;
        for (; digits < 4 && code[digits] >= '0' && code[digits] <= '9'; ++digits) {
            value = value * 10 + (code[digits] - '0');
        }
        if (digits > 0) {
            reply->status = value;
        }
    }

    Verdict verdict = Verdict::None;
    for (;;) {
        r = readHeaderLine(conn, line);
        if (r < 0) {
            return failReply(conn);
        }
        if (r == 0) {
            break;
        }
        if (!gather(r)) {
            return failReply(conn);
        }
        const char* v;
        if (reply->serverStatus == -1 && (v = headerValue(line, "tessaline-status:"))) {
            reply->serverStatus = serverValue(v);
        } else if (reply->channel == -1 && (v = headerValue(line, "tessaline-channel:"))) {
            reply->channel = serverValue(v);
        } else if (reply->notice == -1 && (v = headerValue(line, "tessaline-notice:"))) {
            reply->notice = serverValue(v);
        } else if (reply->contentLength == -1 && (v = headerValue(line, "content-length:"))) {
            int32_t length;
            if (parseDecimal(v, false, false, &length)) {
                reply->contentLength = length;
            }
        } else if (reply->contentKind == -1 && (v = headerValue(line, "content-type:"))) {
            if (std::strcmp(v, "text/plain") == 0) {
                reply->contentKind = REPLY_TEXT;
            } else if (std::strcmp(v, "image/jpeg") == 0) {
                reply->contentKind = REPLY_JPEG;
            }
        } else if (verdict == Verdict::None && ((v = headerValue(line, "connection:")) ||
                                                (v = headerValue(line, "proxy-connection:")))) {
            verdict = std::strcmp(v, "close") == 0 ? Verdict::Close : Verdict::Keep;
        }
    }
    if (reply->channel == -1) {
        reply->channel = 0;
    }
    const bool alive = version >= 11 ? verdict != Verdict::Close : verdict == Verdict::Keep;
    if (alive) {
        conn->state |= CONN_ALIVE;
    } else {
        conn->state &= static_cast<uint16_t>(~CONN_ALIVE);
    }
    // A body this large is never allocated: the reply fails instead.
    if (reply->contentLength > kHttpMaxBody) {
        return failReply(conn);
    }
    httpTraceAndNotify(gathered, used, HTTP_TRACE_HEADER, 2);
    return 0;
}

int httpReadBody(HttpConnection* conn, const HttpReply* reply, char* buffer, int32_t length) {
    if (conn == nullptr || reply == nullptr || buffer == nullptr || length <= 0) {
        return -1;
    }
    const int32_t declared = reply->contentLength;
    if (declared > length) {
        return 0;
    }
    int32_t stored = 0;
    if (declared >= 0) {
        if (declared > 0) {
            std::memset(buffer, 0, static_cast<std::size_t>(declared));
        }
        stored = httpRecv(conn, buffer, declared);
        if (stored < 0) {
            httpClose(conn);
            if (declared > 0) {
                std::memset(buffer, 0, static_cast<std::size_t>(declared));
            }
            return -1;
        }
    } else {
        while (stored < length) {
            int r = httpRecvLine(conn, buffer + stored, length - stored, false);
            if (r <= 0) {
                break;
            }
            stored += r;
        }
    }
    if ((conn->state & CONN_ALIVE) == 0) {
        httpClose(conn);
    }
    if (stored < length) {
        buffer[stored] = '\0';
    }
    // Only the bytes that came are traced and saved: the rest of the buffer is not the reply's.
    httpTraceAndNotify(buffer, static_cast<std::size_t>(stored), HTTP_TRACE_BODY, 2);
    if (reply->contentKind == REPLY_JPEG) {
        httpSavePicture(buffer, static_cast<std::size_t>(stored));
    }
    return stored;
}

}  // namespace tespview
