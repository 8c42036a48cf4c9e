// The stages of an open picture, and the conversion of an MCU row's sample planes to lines.
#include "jpeg/jpgRScal.h"

#include <cstring>

#include "jpeg/jpgRClr.h"
#include "jpeg/jpgRVLC.h"

namespace tespview::jpeg {

namespace {

// A component line at half resolution repeated to full width.
void upsampleLine(const uint8_t* src, uint8_t* dst, int64_t width) {
    for (int64_t x = 0; x < width; ++x)
        dst[x] = src[x >> 1];
}

void greyToBgr(const uint8_t* y, uint8_t* dst, int64_t width) {
    for (int64_t x = 0; x < width; ++x)
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = y[x];
}

// Three components stored as they are, reversed into blue, green, red.
void reversedToBgr(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst,
                   int64_t width) {
    for (int64_t x = 0; x < width; ++x) {
        dst[3 * x] = c[x];
        dst[3 * x + 1] = b[x];
        dst[3 * x + 2] = a[x];
    }
}

}  // namespace

void jpgSelectStages(JpgDecoder* d) {
    d->idct = jpgIdctFor(d->tier);
    d->idctPair = jpgIdctPairFor(d->tier);
    d->decodeRow = jpgRowDecoderFor(d->tier);
    d->yccFull = jpgYccLineFor(d->tier, false);
    d->yccHalf = jpgYccLineFor(d->tier, true);
}

void jpgConvertLines(JpgDecoder* d, int first, int count, int64_t columns, const JpgOutput& out) {
    int64_t width = columns < d->width ? columns : static_cast<int64_t>(d->width);
    if (width <= 0)
        return;
    uint8_t* dst = out.row;
    for (int line = first; line < first + count; ++line, dst += out.stride) {
        const uint8_t* src[3];
        bool half[3] = {false, false, false};
        int n = d->nf < 3 ? d->nf : 3;
        for (int c = 0; c < n; ++c) {
            int h = d->comp[c].sampling >> 4;
            int v = d->comp[c].sampling & 15;
            int row = v < d->vmax ? line >> 1 : line;
            src[c] = d->plane[c] + row * d->planeStride[c];
            half[c] = h < d->hmax;
        }
        if (d->nf == 1) {
            if (out.bitsPerPixel == 8) {
                std::memcpy(dst, src[0], static_cast<size_t>(width));
            } else {
                greyToBgr(src[0], dst, width);
            }
            continue;
        }
        bool transform = (d->flags & kFlagTransform) != 0;
        if (transform && !half[0] && half[1] && half[2]) {
            d->yccHalf(src[0], src[1], src[2], dst, static_cast<int>(width));
            continue;
        }
        // Any other layout: components at half width are repeated into full lines first.
        for (int c = 0; c < 3; ++c) {
            if (half[c]) {
                upsampleLine(src[c], d->scratch[c], width);
                src[c] = d->scratch[c];
            }
        }
        if (transform) {
            d->yccFull(src[0], src[1], src[2], dst, static_cast<int>(width));
        } else {
            reversedToBgr(src[0], src[1], src[2], dst, width);
        }
    }
}

}  // namespace tespview::jpeg
