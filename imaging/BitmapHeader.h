// The 40-byte bitmap information header at the start of a packed bitmap, and its layout rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tespview::imaging {

inline constexpr size_t kBitmapHeaderSize = 40;

struct BitmapHeader {
    uint32_t size = kBitmapHeaderSize;
    int32_t width = 0;
    int32_t height = 0;  // positive: rows stored bottom-up
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// Reads a header from the first 40 bytes of data (little-endian); false when too short.
bool readBitmapHeader(const uint8_t* data, size_t length, BitmapHeader* header);
// Writes header as 40 little-endian bytes at out.
void writeBitmapHeader(const BitmapHeader& header, uint8_t* out);

// Colour-table entries that follow the header: below 16 bits the important or used count,
// else 2^bitCount; from 16 bits on the used count.
uint32_t colourEntries(const BitmapHeader& header);
// Bytes of one pixel row, padded to a multiple of 4.
uint32_t rowStride(const BitmapHeader& header);
// Bytes of all pixel rows.
uint64_t imageBytes(const BitmapHeader& header);
// Offset of the pixel rows in a packed bitmap: header plus colour table.
inline size_t pixelOffset(const BitmapHeader& header) {
    return kBitmapHeaderSize + 4 * static_cast<size_t>(colourEntries(header));
}

}  // namespace tespview::imaging
