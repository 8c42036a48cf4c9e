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

// The caller must size rgb to width * height * 3 bytes beforehand and pass a non-zero width and
// height, since both are divisors below.
void drawPixels(const PictureParams& picture, std::vector<unsigned char>& rgb) {
    const int w = picture.width;
    const int h = picture.height;
    const int cycle = static_cast<int>(kFrameCycle);
    // At 320 pixels wide the bar is 320 / 16 = 20 pixels, and frame 18 puts it at 2 * 320 / 16 =
    // 40. Widths below 16 would give a bar of zero pixels, hence the minimum of 1.
    const int barWidth = w / cycle > 0 ? w / cycle : 1;
    const int barX = static_cast<int>(picture.frame % kFrameCycle) * w / cycle;
    const int scale = h / 40 > 0 ? h / 40 : 1;
    const int digit = picture.camera >= 0 ? picture.camera % 10 : 0;
    for (int y = 0; y < h; ++y) {
        unsigned char* row = &rgb[static_cast<std::size_t>(y) * w * 3];
        for (int x = 0; x < w; ++x) {
            unsigned char r = static_cast<unsigned char>(x * 255 / w);
            unsigned char g = static_cast<unsigned char>(y * 255 / h);
            // The XOR texture gives 0 to 248 in steps of 8. The camera's share shifts it, and the
            // cast wraps the sum modulo 256.
            unsigned char b =
                static_cast<unsigned char>(((x ^ y) & 0x1f) * 8 + picture.camera * 16);
            if (x >= barX && x < barX + barWidth) {
                r = g = b = 255;
            }
            // Integer division truncates towards zero: at scale 6, x = 7 gives (7 - 12) / 6 = 0, a
            // valid digit column. The tests on x and y below therefore have to come first, and
            // they also keep negative indexes away from kDigits.
            int gx = (x - 2 * scale) / scale;
            int gy = (y - 2 * scale) / scale;
            if (x >= 2 * scale && y >= 2 * scale && gx < 5 && gy < 7 &&
                (kDigits[digit][gy] >> (4 - gx) & 1)) {
                // The digit is painted after the bar, so it stays red where the two overlap.
                r = 255;
                g = b = 0;
            }
            row[x * 3] = r;
            row[x * 3 + 1] = g;
            row[x * 3 + 2] = b;
        }
    }
}

// Frame 300 becomes 0, 0, 2, 44, because 2 * 128 + 44 = 300. Four groups hold 28 bits; higher bits
// of the counter are dropped.
void putFrame(char* at, uint32_t frame) {
    // Seven bits per byte keep FF out of the segment, so marker searches skip it.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((frame >> (7 * (3 - i))) & 0x7f);
    }
}

std::string infoSegment(const PictureParams& picture) {
    std::string s(kInfoSegmentSize, '\0');
    s[0] = '\xff';
    s[1] = '\xe0';
    s[2] = 0;
    // A JPEG segment length counts its own two bytes but not the marker, so 40 bytes are written
    // as 38.
    s[3] = static_cast<char>(kInfoSegmentSize - 2);
    s[4] = 'Q';
    s[5] = 'X';
    s[6] = 1;
    s[kInfoCameraOffset] = static_cast<char>(picture.camera & 0xff);
    putFrame(&s[kInfoFrameOffset], picture.frame);
    int announced = picture.infoWidth ? picture.infoWidth : picture.width;
    s[kInfoWidthOffset] = static_cast<char>((announced >> 8) & 0xff);
    s[kInfoWidthOffset + 1] = static_cast<char>(announced & 0xff);
    s[kInfoHeightOffset] = static_cast<char>((picture.height >> 8) & 0xff);
    s[kInfoHeightOffset + 1] = static_cast<char>(picture.height & 0xff);
    return s;
}

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

// Rewrites four bytes in place without encoding again. Offset 6 skips SOI, the marker and the
// length; a picture without the "QX" tag there is left untouched. The bar does not move, so the
// new frame should differ from the drawn one by a multiple of kFrameCycle.
void stampFrame(std::string& jpeg, uint32_t frame) {
    if (jpeg.size() >= 2 + kInfoSegmentSize && jpeg.compare(6, 2, "QX") == 0) {
        putFrame(&jpeg[2 + kInfoFrameOffset], frame);
    }
}

std::string makeJpeg(const PictureParams& picture) {
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 4096 ||
        picture.height > 4096) {
        return {};
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(picture.width) * picture.height * 3);
    drawPixels(picture, rgb);
    std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
    if (!tj) {
        return {};
    }
    // With a null pointer and no flags turbojpeg allocates the output itself, so it has to be
    // released with tjFree, on the failure path too.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.get(), rgb.data(), picture.width, 0, picture.height, TJPF_RGB, &out, &size,
                    TJSAMP_420, picture.quality, 0) != 0) {
        tjFree(out);
        return {};
    }
    std::string jpeg(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    // The encoder's JFIF segment gives way to the server's own, which must be the first APP0.
    std::size_t rest = 2;
    // The length at offset 4 includes itself, so the next segment starts at 4 + length: a JFIF
    // segment of length 16 gives rest = 20. Without such a segment, just the two SOI bytes are
    // skipped.
    if (jpeg.size() > 6 && static_cast<unsigned char>(jpeg[2]) == 0xff &&
        static_cast<unsigned char>(jpeg[3]) == 0xe0) {
        rest =
            4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
    }
    std::string result = jpeg.substr(0, 2);
    if (picture.infoSegment) {
        result += infoSegment(picture);
    }
    result += jpeg.substr(rest);
    return result;
}

}  // namespace tespview::simulator
