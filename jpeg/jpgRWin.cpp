// The byte source under the bit accumulator, header reads, and the bitmap header and palette.
#include "jpeg/jpgRWin.h"

#include <cstring>

namespace tespview::jpeg {

// Feeds header fields from a memory block through a 64-bit accumulator, and fills in the bitmap
// header and grey palette. Attaching comes first and keeps only the pointer, so the block must
// outlive the stream. Reads and skips share the accumulator and position, so buffered bytes are
// used up before the position moves.
void jpgAttachSource(JpgStream& s, const uint8_t* data, int64_t length) {
    s.data = data;
    s.length = length;
    s.pos = 0;
    s.acc = 0;
    s.count = 0;
    s.endState = 0;
    s.padBits = 0;
}

uint32_t jpgHeaderBits(JpgStream& s, int n) {
    while (s.count < n) {
        uint32_t b;
        if (!jpgSourceByte(s, b)) {
            b = 0xFF;
            s.padBits += 8;
        }
        s.acc |= static_cast<uint64_t>(b) << (56 - s.count);
        s.count += 8;
    }
    uint32_t v = static_cast<uint32_t>(s.acc >> (64 - n));
    s.acc <<= n;
    s.count -= n;
    return v;
}

void jpgSkipBytes(JpgStream& s, int64_t n) {
    // With 16 bits buffered and n = 5, two bytes come from here and the position then advances by
    // three.
    while (n > 0 && s.count >= 8) {
        jpgHeaderBits(s, 8);
        --n;
    }
    if (n <= 0)
        return;
    int64_t left = s.length - s.pos;
    if (n <= left) {
        s.pos += n;
        return;
    }
    // Every byte short of the end is one failed read.
    s.pos = s.length;
    int64_t missing = n - left;
    // Leaves the state that repeated jpgSourceByte calls would: from 0, one missing byte gives 2,
    // three give 1.
    s.endState = (s.endState == 0 && missing == 1) ? 2 : 1;
}

int32_t jpgPelsPerMeter(uint8_t units, uint16_t density) {
    // Per inch, rounded in integers: 72 gives 720127 / 254 = 2835.
    if (units == 1)
        return static_cast<int32_t>((density * 10000 + 127) / 254);
    if (units == 2)
        return static_cast<int32_t>(density) * 100;
    return 0;
}

void jpgDescribe(const JpgDecoder* d, BITMAPINFOHEADER* header) {
    // The caller's depth is read before the header is overwritten, so biBitCount must be set on
    // entry.
    int bits = header->biBitCount;
    if (bits != 8 && bits != 16 && bits != 24)
        bits = 8 * d->nf;
    header->biSize = 40;
    header->biWidth = static_cast<int32_t>(d->width);
    header->biHeight = static_cast<int32_t>(d->height);
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(bits);
    header->biCompression = 0;
    header->biSizeImage = 0;
    header->biXPelsPerMeter = jpgPelsPerMeter(d->jfifUnits, d->jfifXDensity);
    header->biYPelsPerMeter = jpgPelsPerMeter(d->jfifUnits, d->jfifYDensity);
    header->biClrUsed = 0;
    header->biClrImportant = 0;
}

// The caller must provide 1024 writable bytes behind the header.
void jpgWriteGreyPalette(BITMAPINFOHEADER* header) {
    RGBQUAD table[256];
    for (int i = 0; i < 256; ++i) {
        uint8_t v = static_cast<uint8_t>(i);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    std::memcpy(reinterpret_cast<uint8_t*>(header) + sizeof(BITMAPINFOHEADER), table,
                sizeof(table));
}

}  // namespace tespview::jpeg
