// HTTP/1.0 and HTTP/1.1 client transport to the camera server: connection record and exchange.
//
// Time limits. With recvTimeout N above 0, every wait for incoming data lasts at most N
// seconds, and each reply as a whole has a deadline besides, so that a peer that drips its
// bytes cannot hold an exchange for ever: the status line and header block must have come
// within 2 × N seconds of the start of httpReadReply (a re-sent request starts afresh), and a
// body within 2 × N seconds plus one second per kHttpMinBodyRate bytes of its declared length
// (of the buffer when it declares none) of the start of httpReadBody. With recvTimeout 0 or
// below there is no limit of either kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "platform/CriticalSection.h"
#include "platform/Socket.h"

namespace tespview {

// Option bits of HttpConnection::options: what the next requests ask for.
inline constexpr uint16_t HTTP_KEEPALIVE = 0x0001;  // ask the peer to keep the connection open
inline constexpr uint16_t HTTP_AUTH = 0x0002;       // send authToken as Basic credentials
inline constexpr uint16_t HTTP_PROXY = 0x0004;      // absolute URL in the request line
inline constexpr uint16_t HTTP_VERSION11 = 0x0008;  // speak HTTP/1.1 and send Host

// State bits of HttpConnection::state: what the last exchange left behind.
inline constexpr uint16_t CONN_ALIVE = 0x0002;   // the open socket may carry the next request
inline constexpr uint16_t CONN_RESEND = 0x1000;  // the next request re-sends lastPath afresh

// HttpReply::contentKind values.
inline constexpr int32_t REPLY_TEXT = 1;  // exactly "text/plain"
inline constexpr int32_t REPLY_JPEG = 2;  // exactly "image/jpeg"

// Fixed limits of the exchange.
inline constexpr std::size_t kHttpMaxRequest = 4095;     // request text, characters
inline constexpr std::size_t kHttpMaxPath = 2047;        // path formatted by httpGetf
inline constexpr int32_t kHttpMaxLine = 4096;            // reply line; longer lines fail the reply
inline constexpr std::size_t kHttpMaxHeader = 40960;     // whole reply header block
inline constexpr int32_t kHttpMaxBody = 64 << 20;        // larger declared lengths fail the reply
inline constexpr std::size_t kHttpMaxPictureName = 259;  // picture file path
inline constexpr int32_t kHttpMinBodyRate = 4096;        // bytes per second a body must keep up

// Trace record kinds.
inline constexpr int32_t HTTP_TRACE_REQUEST = 0;
inline constexpr int32_t HTTP_TRACE_HEADER = 1;
inline constexpr int32_t HTTP_TRACE_BODY = 2;
// The trace file, appended to in the current directory and created readable by its owner only.
inline constexpr const char* kHttpTraceFile = "reply.txt";

// One open socket shared by the exchange and closers on other threads (defined in http/).
struct HttpSocket;

// One TCP connection to the camera server or to a proxy in front of it, with the texts that
// go into its requests. Owned and embedded by its user; never allocated by the transport.
// Every function below takes it first; all run on the owner's thread except httpClose.
struct HttpConnection {
    HttpConnection() = default;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Guards socket creation and closing only.
    platform::CriticalSection lock;
    // -1 when no socket is open. Written under lock, read from any thread.
    std::atomic<int32_t> socket{-1};
    // HTTP_* bits, set by the owner after httpInit.
    uint16_t options = 0;
    // CONN_* bits, written by the exchange.
    uint16_t state = 0;
    // Resolved server, or proxy after httpSetProxy; only the first entry is used.
    platform::AddressList address;
    // Above 0: number of one-second waits for a connect. 0 or below: no limit. -1 after init.
    int32_t connectTimeout = -1;
    // Above 0: longest wait in seconds for incoming data. 0 or below: no limit.
    int32_t recvTimeout = -1;
    // "User-Agent: %s\r\n", or empty when none is set.
    std::string userAgentLine;
    // "http://%s:%d" of the camera server (never the proxy); an IPv6 literal in brackets.
    std::string serverUrl;
    // Base64 of "user:password", or empty when none is set.
    std::string authToken;
    // Path of the last request sent, kept for one re-send.
    std::optional<std::string> lastPath;

    // The open socket; shared with a send or receive in progress so that a close from
    // another thread never frees the descriptor under it. Guarded by lock.
    std::shared_ptr<HttpSocket> handle_;
};

// Status and camera-server headers of one reply; each -1 when not found unless noted.
struct HttpReply {
    int32_t status = -1;         // status code of the status line
    int32_t serverStatus = -1;   // "tessaline-status:" value
    int32_t notice = -1;         // "tessaline-notice:" value
    int32_t contentKind = -1;    // REPLY_TEXT, REPLY_JPEG or -1
    int32_t contentLength = -1;  // "content-length:" value; -1 absent, negative or not a number
    int32_t channel = -1;        // "tessaline-channel:" value; 0 when absent
};

// ---- Connection ----

// Resets the record (which must be fresh or released), forms serverUrl and resolves host and
// port. An IPv6 literal may come with or without brackets ("::1", "[::1]"): it is resolved
// without them and written in brackets in serverUrl. 0; or -1 for a missing record or host,
// a host with blanks or control characters, a colon or bracket in a host that is no IPv6
// literal, or a port outside 0..65535 (serverUrl stays empty); or -1 for a name that does not
// resolve, with serverUrl formed all the same, so that a proxy set afterwards can carry the
// requests of a name only the proxy knows (the record then has no address of its own, and
// without a proxy every connect fails).
int httpInit(HttpConnection* conn, const char* host, int32_t port);
// Sets HTTP_PROXY, then resolves the proxy (brackets allowed as for httpInit), whose address
// replaces the server's. serverUrl stays the server's. 0, or -1 when an argument is missing or
// it does not resolve.
int httpSetProxy(HttpConnection* conn, const char* host, int32_t port);
// Store the value unchanged. 0, or -1 for a missing record.
int httpSetConnectTimeout(HttpConnection* conn, int32_t seconds);
int httpSetRecvTimeout(HttpConnection* conn, int32_t seconds);

// Opens a new socket to the first address, closing an open one first. With connectTimeout N
// above 0 it waits at most N one-second waits, starting the connect again after a refusal
// while waits remain. 0 connected; -1 failed, and the record is left closed. A close from
// another thread ends the wait with -1.
int httpConnect(HttpConnection* conn);
// Closes the socket if one is open; callable from any thread, at any time. A send or receive
// blocked on another thread returns -1 at once. Leaves options and state alone. Always 0.
int httpClose(HttpConnection* conn);
// Sends all bytes. 0 (also for length 0), or -1 with no socket or a failed send.
int httpSend(HttpConnection* conn, const void* data, std::size_t length);
// Receives exactly count bytes unless the peer closes first: the count received, the short
// count when the peer closed after some bytes, or -1 (no socket, count 0, closed before the
// first byte, time-out, error, or closed by httpClose).
int httpRecv(HttpConnection* conn, void* buffer, int32_t count);
// Receives one line, one byte per receive, at most maxChars characters plus a terminating
// NUL (the buffer holds maxChars + 1). Lower-case mode: LF ends the line and is not stored,
// CR is dropped, letters are lower-cased. Raw mode: bytes are stored as they come and a stored
// LF ends the line. Returns the characters stored (0 for an orderly close, or for a reset
// before the first byte), or -1 (no socket, time-out, error, or closed by httpClose).
int httpRecvLine(HttpConnection* conn, char* buffer, int32_t maxChars, bool lowerCase);
// Frees the texts and the address list. Neither closes the socket nor touches lock.
int httpRelease(HttpConnection* conn);

// ---- Request and reply ----

// Stores "User-Agent: %s\r\n". 0, or -1 for a missing argument or control characters.
int httpSetUserAgent(HttpConnection* conn, const char* agent);
// Stores the Base64 form of "user:password" in authToken; does not touch HTTP_AUTH.
// 0, or -1 for a missing argument or control characters in either text.
int httpSetAuth(HttpConnection* conn, const char* user, const char* password);
// Composes and sends a GET (bodyLength < 0) or a POST with the body. Connects first unless
// CONN_ALIVE says the open socket may be reused. 0 when the text was built, whether or not
// the send went through (a failed send shows when the reply is read); -1 for a missing
// connection or path, a path with control characters, a text over kHttpMaxRequest
// characters (nothing is sent, no connection is made), or a failed connect.
int httpRequest(HttpConnection* conn, const char* path, const void* body, int32_t bodyLength);
// httpRequest without a body.
int httpGet(HttpConnection* conn, const char* path);
// Formats the path printf-style, then httpGet. -1 also when the path would exceed
// kHttpMaxPath characters.
int httpGetf(HttpConnection* conn, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads the status line and the header block into reply and decides CONN_ALIVE. A peer that
// closes or resets before the status line, or on a kept connection any failure to read one (a
// time-out, an error, a stray line of one or two characters: the kept socket may have died
// unseen), costs one silent re-send of lastPath over a fresh connection. A close from another
// thread is never re-sent, nor a failure on a fresh connection other than the peer's close. 0, or
// -1 with the connection closed: no status line, not HTTP, a failed re-send, a header line of
// kHttpMaxLine characters or more, a header block over kHttpMaxHeader bytes or cut off before its
// empty line, the header deadline passed, or a declared length over kHttpMaxBody.
int httpReadReply(HttpConnection* conn, HttpReply* reply);
// Reads the body of the reply just read into buffer, which holds length + 1 bytes. Returns the
// bytes stored (a short count when the peer closed early), 0 when the declared length exceeds
// length (nothing is read), or -1 (missing argument, length 0 or less, failed exact receive or
// the body deadline passed: the connection is then closed). Without a declared length, lines
// are read until the buffer is full, the peer stops or the deadline passes (the connection is
// then closed). Closes the connection unless CONN_ALIVE is set; a NUL follows the stored bytes
// when there is room.
int httpReadBody(HttpConnection* conn, const HttpReply* reply, char* buffer, int32_t length);

// Standard Base64 (with '=' padding, no line breaks) of a NUL-terminated text into out, which
// holds (strlen(text) + 2) / 3 * 4 + 1 bytes; writes a terminating NUL.
void base64Encode(const char* text, char* out);
// Appends one record to the trace file: kind, time and length as 32-bit little-endian
// integers, then the bytes. A file that cannot be opened drops the record.
void httpTrace(const void* data, int32_t length, std::time_t time, int32_t kind);

}  // namespace tespview
