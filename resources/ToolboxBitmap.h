// Bitmap resource 203: the control's 16 x 16, 24-bit toolbox and design-time icon.
#pragma once

#include <array>
#include <cstdint>

namespace tespview::resources {

inline constexpr int kToolboxBitmapId = 203;
inline constexpr int kToolboxBitmapSize = 16;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixel (x, y) of the icon, row 0 at the top.
Rgb toolboxPixel(int x, int y);

}  // namespace tespview::resources
