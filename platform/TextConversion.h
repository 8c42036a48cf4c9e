// Text conversion: texts are UTF-8 inside; UTF-16 from the network or a container is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tespview::platform {

// UTF-16 in network byte order to UTF-8. An odd trailing byte is dropped; an unpaired
// surrogate becomes U+FFFD.
std::string utf16BeToUtf8(const uint8_t* data, std::size_t size);
// UTF-16 code units (host order) to UTF-8, with the same rules.
std::string utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16 code units; invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
// The longest start of text with at most maxChars characters and at most maxBytes bytes that
// does not end inside a UTF-8 sequence: the one way a text is cut to a field's limit. A
// character is a lead byte with the continuation bytes it announces; a byte that starts no
// complete sequence counts as a character of its own.
std::string_view utf8Cut(std::string_view text, std::size_t maxChars,
                         std::size_t maxBytes = kNoLimit);
inline std::string_view utf8CutBytes(std::string_view text, std::size_t maxBytes) {
    return utf8Cut(text, kNoLimit, maxBytes);
}

// A copy with the letters A to Z made small and every other byte kept, whatever the locale:
// for names and protocol words compared without case.
std::string asciiLower(std::string_view text);

}  // namespace tespview::platform
