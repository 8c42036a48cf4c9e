// Decoder core: marker and header reading, the MCU-row loop and the portable inverse DCT.
#pragma once

#include <array>
#include <cstdint>

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Range limit of the inverse DCT: a signed 10-bit index plus 128, clamped to 0..255.
extern const std::array<int16_t, 1024> jpgRangeLimit;

// Portable inverse DCT: 64 dequantized coefficients in, 64 samples 0..255 out, in place.
void jpgIdct8x8(int16_t* block);

// Second (row) pass of the portable transform over first-pass values in row-major order.
void jpgIdctRows(const int32_t* ws, int16_t* block);

// Reads the markers up to the next SOS and the scan header itself; binds the components.
uint32_t jpgReadScanHeader(JpgDecoder* d);

// Reads the next marker, skipping what is left of the current segment.
uint32_t jpgReadMarker(JpgDecoder* d, uint32_t* marker);

// Decodes the MCUs of one MCU row into the output's current lines.
uint32_t jpgDecodeMcuRow(JpgDecoder* d, const JpgOutput& out);

}  // namespace tespview::jpeg
