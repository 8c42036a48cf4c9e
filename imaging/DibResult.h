// A packed bitmap made from one JPEG picture, as the converter hands it to its users.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/DeviceBitmap.h"

namespace tespview::imaging {

struct DibResult {
    // Header, colour table and bottom-up pixel rows in one block; owned by the converter's
    // buffer and valid until its next conversion.
    uint8_t* bits = nullptr;
    // Total bytes at bits.
    uint32_t size = 0;
    // Channel of the source picture.
    int32_t channel = 0;
    // Drawing surface of the picture's size (contents unset); released with the result.
    std::unique_ptr<platform::DeviceBitmap> frameBitmap;
};

}  // namespace tespview::imaging
