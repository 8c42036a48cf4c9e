// Pictures drawn in RGB (texture, a moving bar, the camera number) and encoded with turbojpeg.
#include "tools/simulator/Pictures.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace tespview::simulator {

namespace {

// 5x7 digits, one row per byte, bit 4 the leftmost column.
constexpr unsigned char kDigits[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};

void drawPixels(const PictureSpec& spec, std::vector<unsigned char>& rgb) {
    const int w = spec.width;
    const int h = spec.height;
    const int barWidth = w / 16 > 0 ? w / 16 : 1;
    const int barX =
        static_cast<int>((spec.frame * static_cast<uint32_t>(barWidth)) % static_cast<uint32_t>(w));
    const int scale = h / 40 > 0 ? h / 40 : 1;
    const int digit = spec.camera >= 0 ? spec.camera % 10 : 0;
    for (int y = 0; y < h; ++y) {
        unsigned char* row = &rgb[static_cast<std::size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            unsigned char r = static_cast<unsigned char>(x * 255 / w);
            unsigned char g = static_cast<unsigned char>(y * 255 / h);
            unsigned char b = static_cast<unsigned char>(((x ^ y) & 0x1f) * 8 + spec.camera * 16);
            if (x >= barX && x < barX + barWidth) {
                r = g = b = 255;
            }
            int gx = (x - 2 * scale) / scale;
            int gy = (y - 2 * scale) / scale;
            if (x >= 2 * scale && y >= 2 * scale && gx < 5 && gy < 7 &&
                (kDigits[digit][gy] >> (4 - gx) & 1)) {
                r = 255;
                g = b = 0;
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
}

std::string infoSegment(const PictureSpec& spec) {
    std::string s(kInfoSegmentSize, '\0');
    s[0] = '\xff';
    s[1] = '\xe0';
    s[2] = 0;
    s[3] = static_cast<char>(kInfoSegmentSize - 2);
    s[4] = 'Q';
    s[5] = 'X';
    s[6] = 1;
    s[kInfoCameraOffset] = static_cast<char>(spec.camera & 0xff);
    // Seven bits per byte keep FF out of the segment, so marker searches skip it.
    for (int i = 0; i < 4; ++i) {
        s[kInfoFrameOffset + i] = static_cast<char>((spec.frame >> (7 * (3 - i))) & 0x7f);
    }
    int announced = spec.infoWidth ? spec.infoWidth : spec.width;
    s[kInfoWidthOffset] = static_cast<char>((announced >> 8) & 0xff);
    s[kInfoWidthOffset + 1] = static_cast<char>(announced & 0xff);
    s[kInfoHeightOffset] = static_cast<char>((spec.height >> 8) & 0xff);
    s[kInfoHeightOffset + 1] = static_cast<char>(spec.height & 0xff);
    return s;
}

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::string makeJpeg(const PictureSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || spec.width > 4096 || spec.height > 4096) {
        return {};
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(spec.width) * spec.height * 3);
    drawPixels(spec, rgb);
    std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
    if (!tj) {
        return {};
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), rgb.data(), spec.width, 0, spec.height, TJPF_RGB, &out, &size,
                    TJSAMP_420, spec.quality, 0) != 0) {
        tjFree(out);
        return {};
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    // The encoder's JFIF segment gives way to the server's own, which must be the first APP0.
    std::size_t rest = 2;
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[2]) == 0xff &&
        static_cast<unsigned char>(jpeg[3]) == 0xe0) {
        rest =
            4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    }
    std::string result = jpeg.substr(0, 2);
    if (spec.infoSegment) {
        result += infoSegment(spec);
    }
    result += jpeg.substr(rest);
    return result;
}

}  // namespace tespview::simulator
