// The packed bitmap's header, shared with the platform's drawing, and the size of its rows.
#pragma once

#include <cstdint>

#include "platform/DeviceBitmap.h"

namespace tespview::imaging {

using platform::BitmapHeader;

// Bytes of all pixel rows, each padded to a multiple of 4.
inline uint64_t imageBytes(const BitmapHeader& h) {
    const int64_t rows = h.height < 0 ? -static_cast<int64_t>(h.height) : h.height;
    return static_cast<uint64_t>(h.stride()) * static_cast<uint64_t>(rows);
}

}  // namespace tespview::imaging
