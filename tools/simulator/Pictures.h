// Generated JPEG pictures carrying the server's picture-information segment.
#pragma once

#include <cstdint>
#include <string>

namespace tespview::simulator {

struct PictureParams {
    int camera = 1;
    int width = 320;
    int height = 240;
    uint32_t frame = 0;  // moves the bar and goes into the information segment
    int quality = 75;
    bool infoSegment = true;
    int infoWidth = 0;  // non-zero: width announced by the segment instead of the real one
};

// A baseline JPEG (SOI, information segment, frame ... EOI); empty when encoding fails.
std::string makeJpeg(const PictureParams& picture);

// Renews the frame counter of a picture made by makeJpeg with its information segment.
void stampFrame(std::string& jpeg, uint32_t frame);

// Pictures whose frame numbers differ by this much show the same content.
constexpr uint32_t kFrameCycle = 16;

// Offsets within the information segment, counted from its marker's first byte.
constexpr int kInfoSegmentSize = 40;
constexpr int kInfoCameraOffset = 7;
constexpr int kInfoFrameOffset = 8;  // four bytes of seven bits each, most significant first
constexpr int kInfoWidthOffset = 34;
constexpr int kInfoHeightOffset = 36;

}  // namespace tespview::simulator
