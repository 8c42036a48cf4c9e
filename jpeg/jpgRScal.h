// Arrangement of an MCU's blocks over the MCU area and the pixel writers.
#pragma once

#include "jpeg/jpgShare.h"

namespace tespview::jpeg {

// Chooses the arrangement and write stages for the open picture and fills the block pointer
// table, which stays fixed for the picture: full-resolution components point into the block
// area, replicated ones into the arrangement area.
void jpgSelectStages(JpgDecoder* d);

// Walks the MCU area of the output in 8x8 blocks and hands each piece to fn(y, cb, cr, rows,
// cols, dst, stride), the three samples blocks being those of the first three components.
template <class Fn>
inline void jpgWalkMcu(const JpgDecoder* d, const JpgOutput& out, int x, int count, Fn fn) {
    int bpp = out.bitsPerPixel / 8;
    int linesLeft = out.lines;
    for (int band = 0; band < d->vmax && linesLeft > 0; ++band, linesLeft -= 8) {
        int rows = linesLeft < 8 ? linesLeft : 8;
        int pixelsLeft = count;
        uint8_t* line = out.row + static_cast<int64_t>(band) * 8 * out.stride;
        for (int col = 0; col < d->hmax && pixelsLeft > 0; ++col, pixelsLeft -= 8) {
            int cols = pixelsLeft < 8 ? pixelsLeft : 8;
            int n = band * d->hmax + col;
            const int* map = d->blockMap + 4 * n;
            fn(d->blockPtr[map[0]], d->blockPtr[map[1]], d->blockPtr[map[2]], rows, cols,
               line + static_cast<int64_t>(x + 8 * col) * bpp, out.stride);
        }
    }
}

}  // namespace tespview::jpeg
