// The byte source under the bit accumulator, header reads, and the bitmap header and palette.
#pragma once

#include <cstdint>

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Attaches a memory block and resets the stream: position 0, accumulator empty, end state 0.
void jpgAttachSource(JpgStream& s, const uint8_t* data, int64_t length);

// Next raw byte of the block; false (and the end state advanced) when none is left.
inline bool jpgSourceByte(JpgStream& s, uint32_t& byte) {
    if (s.pos < s.length) {
        byte = s.data[s.pos++];
        return true;
    }
    s.endState = s.endState == 0 ? 2 : 1;
    return false;
}

// Header read of n bits (n <= 16), byte by byte without unstuffing; a missing byte reads 0xFF.
uint32_t jpgHeaderBits(JpgStream& s, int n);

// Skips n bytes of header data (accumulator first, then the block).
void jpgSkipBytes(JpgStream& s, int64_t n);

// Drops the accumulator's bits up to the next byte boundary.
inline void jpgAlign(JpgStream& s) {
    int k = s.count & 7;
    s.acc <<= k;
    s.count -= k;
}

// Pixels per metre from a JFIF density.
int32_t jpgPelsPerMeter(uint8_t units, uint16_t density);

// Fills the describe header for the open picture.
void jpgDescribe(const JpgDecoder* d, BITMAPINFOHEADER* header);

// Writes the 256-entry grey colour table right after the header.
void jpgWriteGreyPalette(BITMAPINFOHEADER* header);

}  // namespace tespview::jpeg
