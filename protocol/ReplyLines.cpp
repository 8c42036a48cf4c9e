// Line search and value extraction over reply bodies.
#include "protocol/ReplyLines.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "platform/TextConversion.h"

namespace tespview::protocol {

namespace {

// NUL counts as an end because FindNthLine writes it over the CR and LF bytes it passes; without
// it, a repeated search would see those lines run together.
bool isLineEnd(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::size_t LineLength(const char* line) {
    return std::strcspn(line, "\r\n");
}

int32_t ParseDecimal(const char* text) {
    const char* p = text;
    while (isBlank(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    // One above the largest int32_t, so that the magnitude of -2147483648 can be held before the
    // sign is applied.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    while (*p >= '0' && *p <= '9') {
        // Once the limit is reached further digits are skipped without being added, so a number of
        // any length cannot overflow the 64-bit value.
        if (value < limit)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (value > limit)
        value = limit;
    if (negative)
        value = -value;
    // Only a positive number can still be too large here: "2147483648" becomes 2147483647, while
    // "-2147483648" is kept.
    if (value > std::numeric_limits<int32_t>::max())
        value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

char* FindNthLine(char* body, int32_t length, const char* prefix, int32_t n) {
    if (body == nullptr || prefix == nullptr || length <= 0 || n < 1)
        return nullptr;
    const std::size_t prefixLength = std::strlen(prefix);
    char* p = body;
    char* const end = body + length;
    int32_t matches = 0;
    while (p < end) {
        // Skip the ends of the previous line, making each one a terminator.
        while (p < end && isLineEnd(*p)) {
            *p = '\0';
            ++p;
        }
        if (p >= end)
            break;
        char* start = p;
        while (p < end && !isLineEnd(*p))
            ++p;
        const std::size_t lineLength = static_cast<std::size_t>(p - start);
        // The length test comes first so that memcmp stays within the line, and matches is raised
        // only when the prefix fits, so other lines do not count towards n.
        if (lineLength >= prefixLength && std::memcmp(start, prefix, prefixLength) == 0 &&
            ++matches == n) {
            // When the line ends with the body, p is at body[length], which is NUL already.
            if (p < end)
                *p = '\0';
            return start;
        }
    }
    return nullptr;
}

char* FindLine(char* body, int32_t length, const char* prefix) {
    return FindNthLine(body, length, prefix, 1);
}

int32_t ValueAfter(char* line, char separator) {
    if (line == nullptr)
        return 0;
    const std::size_t lineLength = LineLength(line);
    char* equals = static_cast<char*>(std::memchr(line, '=', lineLength));
    if (separator == '=')
        return equals == nullptr ? 0 : ParseDecimal(equals + 1);
    // Searched from the start of the line, key included, so the separator must be a character the
    // key does not contain.
    char* at = static_cast<char*>(std::memchr(line, separator, lineLength));
    if (at == nullptr)
        return 0;
    // Done after both positions are found; a line without the separator has returned by now and
    // keeps its '='.
    if (equals != nullptr)
        *equals = '\0';
    return ParseDecimal(at + 1);
}

int32_t IntValue(char* body, int32_t length, const char* prefix) {
    char* line = FindNthLine(body, length, prefix, 1);
    return line == nullptr ? 0 : ValueAfter(line, '=');
}

void CopyValue(char* body, int32_t length, const char* prefix, char* field, std::size_t size,
               int32_t n) {
    if (field == nullptr || size == 0)
        return;
    // Clearing first means a missing line leaves an empty text, and a short value is followed by
    // NULs up to the field's end.
    std::memset(field, 0, size);
    char* line = FindNthLine(body, length, prefix, n);
    if (line == nullptr)
        return;
    const char* value = line + std::strlen(prefix);
    // The limit is size and not size - 1, so a value may use the last byte, leaving no room for a
    // NUL.
    const std::string_view kept = platform::utf8CutBytes({value, LineLength(value)}, size);
    std::memcpy(field, kept.data(), kept.size());
}

}  // namespace tespview::protocol
