// Colour tables, processor tiers, and the accelerated inverse DCT and colour conversion.
#pragma once

#include <array>
#include <cstdint>

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Offsets by sample value: blue from Cb, green from Cb, green from Cr, red from Cr.
extern const std::array<std::array<int32_t, 256>, 4> jpgYccTables;

// Clamp to 0..255 by table: jpgClampByte[v] for v in -512..767.
extern const uint8_t* const jpgClampByte;

// Best tier the processor runs; the tier for the process (TESPVIEW_JPEG_TIER, read once,
// else the best); and the tier a handle opened with these options runs.
int jpgBestTier();
int jpgProcessTier();
int jpgTierFor(uint32_t options);
const char* jpgTierName(int tier);

// Stages of a tier: the inverse DCT and the YCbCr line converters (chroma at full or at half
// horizontal resolution).
JpgIdctFn jpgIdctFor(int tier);
JpgIdctPairFn jpgIdctPairFor(int tier);  // null: the tier transforms one block at a time
JpgLineFn jpgYccLineFor(int tier, bool half);

}  // namespace tespview::jpeg
