// Readers of text replies: lines of the form key=value, searched by key prefix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tespview::protocol {

// Every reader takes a body of `length` bytes followed by one NUL byte (body[length] == 0),
// which the exchange guarantees. Searches write NUL over the CR and LF bytes they pass and over
// the end of the line they return, so each such line becomes a terminated string; a NUL met
// inside the body ends a line as well. Searches may be repeated on the same body in any order.

// Start of the first line that begins with `prefix` (compared case-sensitively over the
// prefix's length), or null.
char* FindLine(char* body, int32_t length, const char* prefix);

// Start of the n-th such line (n from 1), or null.
char* FindNthLine(char* body, int32_t length, const char* prefix, int32_t n);

// With '=': the decimal integer after the line's first '=', 0 when it has none.
// With another separator c: the integer after the first c, 0 when there is none; the line's
// first '=' is overwritten with NUL, so a later search for the key with '=' no longer finds it.
// Values beyond the 32-bit range are clamped. A null line gives 0.
int32_t ValueAfter(char* line, char separator);

// ValueAfter(first line with the prefix, '='), or 0 when no line has it.
int32_t IntValue(char* body, int32_t length, const char* prefix);

// Clears `size` bytes of `field`, then copies the text after the prefix of the n-th line with
// the prefix, at most `size` bytes and never ending inside a UTF-8 sequence; a value that
// fills the field is left unterminated.
void CopyValue(char* body, int32_t length, const char* prefix, char* field, std::size_t size,
               int32_t n);

// Length of the line that starts at `line`: up to CR, LF or NUL.
std::size_t LineLength(const char* line);

// Decimal text to integer as the standard conversion reads it (leading blanks and a sign
// allowed, stops at the first non-digit), clamped to the 32-bit range.
int32_t ParseDecimal(const char* text);

}  // namespace tespview::protocol
