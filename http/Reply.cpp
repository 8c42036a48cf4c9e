// HTTP replies: status line, one re-send, header lines, body, each within its deadline.
#include <cstring>
#include <string>
#include <string_view>

#include "http/Http.h"
#include "http/HttpSocket.h"
#include "http/ReplyReader.h"
#include "http/Trace.h"

namespace tespview {

namespace {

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

int failReply(HttpConnection* conn) {
    httpClose(conn);
    conn->state &= static_cast<uint16_t>(~CONN_ALIVE);
    return -1;
}

HttpDeadline secondsFromNow(int64_t seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

}  // namespace

bool HttpHeaderText::add(const char* line, std::size_t length) {
    if (length + 2 > kHttpMaxHeader - used_) {
        return false;
    }
    std::memcpy(text_ + used_, line, length);
    used_ += length;
    text_[used_++] = '\r';
    text_[used_++] = '\n';
    return true;
}

HttpDeadline httpHeaderDeadline(const HttpConnection* conn) {
    if (conn->recvTimeout <= 0) {
        return kNoDeadline;
    }
    return secondsFromNow(2 * int64_t{conn->recvTimeout});
}

HttpDeadline httpBodyDeadline(const HttpConnection* conn, int32_t length) {
    if (conn->recvTimeout <= 0) {
        return kNoDeadline;
    }
    const int64_t bytes = length > 0 ? length : 0;
    return secondsFromNow(2 * int64_t{conn->recvTimeout} +
                          (bytes + kHttpMinBodyRate - 1) / kHttpMinBodyRate);
}

int httpReadStatusLine(HttpConnection* conn, char* line, HttpDeadline deadline) {
    bool ended = false;
    const int r = httpRecvLineUntil(conn, line, kHttpMaxLine, true, &ended, deadline);
    return r == kHttpMaxLine && !ended ? kHttpLineTooLong : r;
}

bool httpMayResend(const HttpConnection* conn, int got, bool closedHere) {
    if (closedHere || got == kHttpLineTooLong) {
        return false;
    }
    return got == 0 || (got < 3 && (conn->state & CONN_ALIVE) != 0);
}

int httpResend(HttpConnection* conn) {
    conn->state &= static_cast<uint16_t>(~CONN_ALIVE);
    if (!conn->lastPath) {
        return -1;
    }
    const std::string path = std::move(*conn->lastPath);
    conn->lastPath.reset();
    conn->state |= CONN_RESEND;
    const int r = httpRequest(conn, path.c_str(), nullptr, -1);
    conn->state &= static_cast<uint16_t>(~CONN_RESEND);
    return r;
}

bool httpParseStatusLine(const char* line, int* version, int32_t* status) {
    if (std::strncmp(line, "http/", 5) != 0) {
        return false;
    }
    *version = 0;
    if (const char* dot = std::strchr(line + 5, '.'); dot != nullptr) {
        const char major = dot[-1];
        const char minor = dot[1];
        if (major >= '0' && major <= '9' && minor >= '0' && minor <= '9') {
            *version = 10 * (major - '0') + (minor - '0');
        }
    }
    if (const char* blank = std::strchr(line, ' '); blank != nullptr) {
        int32_t value = 0;
        int digits = 0;
        for (const char* c = blank + 1; digits < 4 && *c >= '0' && *c <= '9'; ++c, ++digits) {
            value = value * 10 + (*c - '0');
        }
        if (digits > 0) {
            *status = value;
        }
    }
    return true;
}

void httpParseHeaderLine(const char* line, HttpReply* reply, HttpVerdict* verdict) {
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
    } else if (*verdict == HttpVerdict::None && ((v = headerValue(line, "connection:")) ||
                                                 (v = headerValue(line, "proxy-connection:")))) {
        *verdict = std::strcmp(v, "close") == 0 ? HttpVerdict::Close : HttpVerdict::Keep;
    }
}

int httpReadHeaderLines(HttpConnection* conn, HttpReply* reply, HttpHeaderText* text,
                        HttpVerdict* verdict, HttpDeadline deadline) {
    char line[kHttpMaxLine + 1];
    for (;;) {
        // A line counts only when it ended: one that does not fit, or that the peer cut off,
        // fails the block, so a header counts only when its empty line came.
        bool ended = false;
        const int r = httpRecvLineUntil(conn, line, kHttpMaxLine, true, &ended, deadline);
        if (r < 0 || !ended) {
            return -1;
        }
        if (r == 0) {
            return 0;
        }
        if (!text->add(line, static_cast<std::size_t>(r))) {
            return -1;
        }
        httpParseHeaderLine(line, reply, verdict);
    }
}

int httpReadReply(HttpConnection* conn, HttpReply* reply) {
    if (conn == nullptr || reply == nullptr) {
        return -1;
    }
    *reply = HttpReply{-1, -1, -1, -1, -1, -1};
    char line[kHttpMaxLine + 1];
    HttpDeadline deadline = httpHeaderDeadline(conn);
    int got = httpReadStatusLine(conn, line, deadline);
    if (got < 3) {
        // A time-out or an error leaves the socket open; a close from another thread does not.
        const bool closedHere = got < 0 && conn->socket.load() < 0;
        httpClose(conn);
        if (!httpMayResend(conn, got, closedHere) || httpResend(conn) != 0) {
            return failReply(conn);
        }
        deadline = httpHeaderDeadline(conn);
        got = httpReadStatusLine(conn, line, deadline);
    }
    int version = 0;
    if (got < 3 || !httpParseStatusLine(line, &version, &reply->status)) {
        return failReply(conn);
    }
    HttpHeaderText text;
    text.add(line, static_cast<std::size_t>(got));
    HttpVerdict verdict = HttpVerdict::None;
    if (httpReadHeaderLines(conn, reply, &text, &verdict, deadline) != 0) {
        return failReply(conn);
    }
    if (reply->channel == -1) {
        reply->channel = 0;
    }
    const bool alive = version >= 11 ? verdict != HttpVerdict::Close : verdict == HttpVerdict::Keep;
    if (alive) {
        conn->state |= CONN_ALIVE;
    } else {
        conn->state &= static_cast<uint16_t>(~CONN_ALIVE);
    }
    // A body this large is never allocated: the reply fails instead.
    if (reply->contentLength > kHttpMaxBody) {
        return failReply(conn);
    }
    httpTraceAndNotify(text.data(), text.size(), HTTP_TRACE_HEADER, 2);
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
    const HttpDeadline deadline = httpBodyDeadline(conn, declared >= 0 ? declared : length);
    int32_t stored = 0;
    if (declared >= 0) {
        if (declared > 0) {
            std::memset(buffer, 0, static_cast<std::size_t>(declared));
        }
        stored = httpRecvUntil(conn, buffer, declared, deadline);
        if (stored < 0) {
            httpClose(conn);
            if (declared > 0) {
                std::memset(buffer, 0, static_cast<std::size_t>(declared));
            }
            return -1;
        }
    } else {
        while (stored < length) {
            bool ended;
            int r =
                httpRecvLineUntil(conn, buffer + stored, length - stored, false, &ended, deadline);
            if (r < 0) {
                // Cut by the deadline or an error: what follows is not the next reply.
                httpClose(conn);
            }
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
