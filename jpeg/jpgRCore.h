// Decoder core: marker and header reading, the MCU-row loop and the portable inverse DCT.
#pragma once

#include <array>
#include <cstdint>

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Range limit of the inverse DCT: a signed 10-bit index plus 128, clamped to 0..255.
extern const std::array<int16_t, 1024> jpgRangeLimit;

// Highest zig-zag index of a block whose coefficients all lie in rows 0..3, columns 0..3.
inline constexpr int kIdctFourLast = 9;

// Portable inverse DCT of one block (a JpgIdctFn): the shorter form for blocks whose
// coefficients end by kIdctFourLast, with the same values.
void jpgIdctPortable(int16_t* coef, int last, uint8_t* out, int64_t stride);

// Second (row) pass of the portable transform over first-pass values in row-major order.
void jpgIdctRows(const int32_t* ws, uint8_t* out, int64_t stride);

// Reads the markers up to the next SOS and the scan header itself; binds the components.
uint32_t jpgReadScanHeader(JpgDecoder* d);

// Reads the next marker, skipping what is left of the current segment.
uint32_t jpgReadMarker(JpgDecoder* d, uint32_t* marker);

}  // namespace tespview::jpeg
