/*
 * Converts a bitmap header between little-endian bytes and a struct, and derives the colour-table
 * length and pixel storage from its fields. Shifts assemble and split the values, so host byte
 * order and buffer alignment don't matter. Reading checks the length but not the values, so
 * callers must judge sizes and counts themselves.
 */
#include "imaging/BitmapHeader.h"

namespace tespview::imaging {

namespace {
uint32_t get32(const uint8_t* p) {
    // Widening before the shift matters for p[3]: 0x80 or more shifted by 24 would not fit a
    // signed int. Bytes 40 01 00 00 (hex) give 320.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

bool readBitmapHeader(const uint8_t* data, size_t length, BitmapHeader* header) {
    if (data == nullptr || header == nullptr || length < kBitmapHeaderSize) {
        return false;
    }
    header->size = get32(data);
    header->width = static_cast<int32_t>(get32(data + 4));
    // The cast keeps the sign: 0xFFFFFF10 becomes -240.
    header->height = static_cast<int32_t>(get32(data + 8));
    header->planes = get16(data + 12);
    header->bitCount = get16(data + 14);
    header->compression = get32(data + 16);
    header->sizeImage = get32(data + 20);
    header->xPelsPerMeter = static_cast<int32_t>(get32(data + 24));
    header->yPelsPerMeter = static_cast<int32_t>(get32(data + 28));
    header->clrUsed = get32(data + 32);
    header->clrImportant = get32(data + 36);
    return true;
}

// The mirror of readBitmapHeader, with the same offsets; out must have room for 40 bytes.
void writeBitmapHeader(const BitmapHeader& h, uint8_t* out) {
    put32(out, h.size);
    put32(out + 4, static_cast<uint32_t>(h.width));
    put32(out + 8, static_cast<uint32_t>(h.height));
    put16(out + 12, h.planes);
    put16(out + 14, h.bitCount);
    put32(out + 16, h.compression);
    put32(out + 20, h.sizeImage);
    put32(out + 24, static_cast<uint32_t>(h.xPelsPerMeter));
    put32(out + 28, static_cast<uint32_t>(h.yPelsPerMeter));
    put32(out + 32, h.clrUsed);
    put32(out + 36, h.clrImportant);
}

uint32_t colourEntries(const BitmapHeader& h) {
    if (h.bitCount < 16) {
        if (h.clrImportant != 0) {
            return h.clrImportant;
        }
        if (h.clrUsed != 0) {
            return h.clrUsed;
        }
        // With both counts zero the table is full: 8 bits give 256 entries.
        return 1u << h.bitCount;
    }
    return h.clrUsed;
}

uint32_t rowStride(const BitmapHeader& h) {
    // The product is formed in 64 bits so that a large width can't overflow, and a negative width
    // counts as 0. 322 pixels at 24 bits give 966 bytes, padded to 968.
    uint64_t bits =
        static_cast<uint64_t>(h.bitCount) * static_cast<uint64_t>(h.width < 0 ? 0 : h.width);
    return static_cast<uint32_t>((bits / 8 + 3) / 4 * 4);
}

uint64_t imageBytes(const BitmapHeader& h) {
    // Height is widened before negation, so even the lowest int32_t value has a valid magnitude.
    return static_cast<uint64_t>(rowStride(h)) *
           static_cast<uint64_t>(h.height < 0 ? -static_cast<int64_t>(h.height) : h.height);
}

}  // namespace tespview::imaging
