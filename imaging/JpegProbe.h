// Reads a JPEG picture's sizes from its headers without decoding it.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/SessionCommands.h"

namespace tespview::imaging {

struct JpegProbe {
    // From the camera server's own information segment ("QX" after an APP0 marker), when
    // present; otherwise camera is 0 and width and height are the frame header's.
    uint8_t camera = 0;
    int width = 0;
    int height = 0;
    // From the baseline frame header.
    int frameWidth = 0;
    int frameHeight = 0;
    bool serverSegment = false;
};

// 1 with the sizes in *probe, or 0 when the bytes do not start with FF D8, hold no APP0
// marker, no complete baseline frame header, or do not end with FF D9.
int probeJpeg(std::span<const uint8_t> jpeg, JpegProbe* probe);
// The same for a fetched picture; 0 for a missing or empty one.
int probeJpeg(const protocol::PictureBuffer* picture, JpegProbe* probe);

}  // namespace tespview::imaging
