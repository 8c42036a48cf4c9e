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

}  // namespace tespview::platform
