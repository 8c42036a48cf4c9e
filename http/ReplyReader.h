// Internal: the steps of httpReadReply, each usable alone (the fuzzers drive them one by one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/Http.h"
#include "http/HttpSocket.h"

namespace tespview {

// What the reply's connection headers said about keeping the connection.
enum class HttpVerdict { None, Keep, Close };

// The status line and header lines as read, each followed by CR LF, for the trace.
class HttpHeaderText {
  public:
    // Appends one line; false (and nothing appended) when the whole would pass kHttpMaxHeader.
    bool add(const char* line, std::size_t length);
    const char* data() const { return text_; }
    std::size_t size() const { return used_; }

  private:
    char text_[kHttpMaxHeader];
    std::size_t used_ = 0;
};

// When the status line and header block of a reply read from now must have come (see
// httpReadReply); kNoDeadline when recvTimeout is 0 or below.
HttpDeadline httpHeaderDeadline(const HttpConnection* conn);
// When a body of length bytes read from now must have come (see httpReadBody).
HttpDeadline httpBodyDeadline(const HttpConnection* conn, int32_t length);

// httpReadStatusLine's answer for a status line longer than a reply line may be.
inline constexpr int kHttpLineTooLong = -2;
// Reads the status line, lower-cased, into line (kHttpMaxLine + 1 bytes). The characters
// stored (0 to 2: no status line came), -1 for a time-out, an error or a close from another
// thread, or kHttpLineTooLong.
int httpReadStatusLine(HttpConnection* conn, char* line, HttpDeadline deadline);
// Whether a status line read that stored `got` characters is answered by one re-send: the
// peer closed or reset before a status line (0), on any connection; or, on a kept connection
// (CONN_ALIVE), a time-out, an error (-1) or a stray line of one or two characters, since a
// kept socket may have died unseen. Never for a line that is too long, nor when this side
// closed the connection from another thread (closedHere): that close is how an owner stops an
// exchange, and sending again would undo it.
bool httpMayResend(const HttpConnection* conn, int got, bool closedHere);
// Sends lastPath again over a fresh connection and drops it, so a request goes out at most
// twice. 0 sent; -1 when there is no path to send or the new connection fails.
int httpResend(HttpConnection* conn);
// A lower-cased status line: false unless it begins with "http/". *version is 10 × the digit
// before the first '.' + the digit after it (0 when they are not digits); *status the code of
// at most four digits after the first blank (left alone when there is none).
bool httpParseStatusLine(const char* line, int* version, int32_t* status);
// Applies one lower-cased header line to the fields of reply that are still -1, and to a
// verdict that is still None.
void httpParseHeaderLine(const char* line, HttpReply* reply, HttpVerdict* verdict);
// Reads header lines until the empty line, adding each to text and parsing it. 0, or -1 for a
// failed read, a line that does not fit or that the peer cut off, or a block over
// kHttpMaxHeader.
int httpReadHeaderLines(HttpConnection* conn, HttpReply* reply, HttpHeaderText* text,
                        HttpVerdict* verdict, HttpDeadline deadline);

}  // namespace tespview
