// Moves fuzzer bytes as a packed bitmap into a device bitmap and back.
// First byte: the bitmap's width and height class; the rest is the packed bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/DeviceBitmap.h"

using namespace tespview::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const int kSides[] = {1, 2, 3, 4, 5, 7, 8, 13};
    const int width = kSides[data[0] & 7];
    const int height = kSides[(data[0] >> 3) & 7];
    ++data;
    --size;

    BitmapHeader header;
    const bool headerRead = BitmapHeader::read(data, size, &header);
    auto bitmap = DeviceBitmap::create(width, height);
    const int set = bitmap->setRows(data, size);
    if (set != -1 && (set != height || !headerRead))
        __builtin_trap();

    // Writing into a copy of the same buffer must stay inside it.
    std::vector<uint8_t> copy(data, data + size);
    const int got = bitmap->getRows(copy.data(), copy.size());
    if (got != -1 && got != height)
        __builtin_trap();
    if (set == height && got == height && header.bitCount == 24) {
        // 24-bit rows come back as they went in.
        auto again = DeviceBitmap::create(width, height);
        if (again->setRows(copy.data(), copy.size()) != height)
            __builtin_trap();
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                if (!(again->pixel(x, y) == bitmap->pixel(x, y)))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
