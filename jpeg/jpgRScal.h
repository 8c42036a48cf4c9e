// The stages of an open picture, and the conversion of an MCU row's sample planes to lines.
#pragma once

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Chooses the stages of the handle's tier for the open picture: inverse DCT, MCU-row decoder
// and line converters.
void jpgSelectStages(JpgDecoder* d);

// Converts lines first .. first + count - 1 of the current MCU row, columns 0 .. columns - 1
// (cut to the picture's width), into out. Subsampled components are repeated, never
// interpolated: a sample of a component at half resolution colours two pixels (or lines).
void jpgConvertLines(JpgDecoder* d, int first, int count, int64_t columns, const JpgOutput& out);

}  // namespace tespview::jpeg
