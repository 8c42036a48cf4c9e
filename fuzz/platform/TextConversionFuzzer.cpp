// Converts fuzzer bytes as UTF-16BE and as UTF-8; every result must be well formed, so that
// converting it there and back changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/TextConversion.h"

using namespace tespview::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string fromBe = utf16BeToUtf8(data, size);
    const std::u16string units = utf8ToUtf16(fromBe);
    if (utf16ToUtf8(units) != fromBe)
        __builtin_trap();
    // The same units in host order give the same text.
    std::u16string host;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        host += static_cast<char16_t>(data[i] << 8 | data[i + 1]);
    if (utf16ToUtf8(host) != fromBe)
        __builtin_trap();

    const std::u16string fromUtf8 =
        utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    if (fromUtf8.size() > size || utf8ToUtf16(utf16ToUtf8(fromUtf8)) != fromUtf8)
        __builtin_trap();
    return 0;
}
