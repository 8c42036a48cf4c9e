// Arrangement of an MCU's blocks over the MCU area and the pixel writers.
#include "jpeg/jpgRScal.h"

#include "jpeg/jpgRClr.h"

namespace tespview::jpeg {

namespace {

template <int XS, int YS>
void replicate(const int16_t* src, int16_t* dst, int x0, int y0) {
    for (int r = 0; r < 8; ++r) {
        const int16_t* s = src + (y0 + (r >> YS)) * 8 + x0;
        for (int c = 0; c < 8; ++c)
            dst[r * 8 + c] = s[c >> XS];
    }
}

void arrangeNone(JpgDecoder*) {}

void arrangeReplicate(JpgDecoder* d) {
    for (int i = 0; i < d->taskCount; ++i) {
        const JpgArrangeTask& t = d->tasks[i];
        const int16_t* src = d->blockArea + 64 * t.source;
        int16_t* dst = d->arrangeArea + 64 * i;
        if (t.xShift && t.yShift) {
            replicate<1, 1>(src, dst, t.x0, t.y0);
        } else if (t.xShift) {
            replicate<1, 0>(src, dst, t.x0, t.y0);
        } else {
            replicate<0, 1>(src, dst, t.x0, t.y0);
        }
    }
}

void writeGrey(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    jpgWalkMcu(d, out, x, count,
               [](const int16_t* y, const int16_t*, const int16_t*, int rows, int cols,
                  uint8_t* dst, int64_t stride) {
                   for (int r = 0; r < rows; ++r, dst += stride) {
                       for (int c = 0; c < cols; ++c)
                           dst[c] = jpgClampSample(y[r * 8 + c]);
                   }
               });
}

// Grey into a 24-bit bitmap: the sample in all three bytes.
void writeGreyBgr(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    jpgWalkMcu(d, out, x, count,
               [](const int16_t* y, const int16_t*, const int16_t*, int rows, int cols,
                  uint8_t* dst, int64_t stride) {
                   for (int r = 0; r < rows; ++r, dst += stride) {
                       for (int c = 0; c < cols; ++c) {
                           uint8_t v = jpgClampSample(y[r * 8 + c]);
                           dst[3 * c] = dst[3 * c + 1] = dst[3 * c + 2] = v;
                       }
                   }
               });
}

// Three components stored as they are, reversed into blue, green, red.
void writeReversed(JpgDecoder* d, const JpgOutput& out, int x, int count) {
    jpgWalkMcu(d, out, x, count,
               [](const int16_t* a, const int16_t* b, const int16_t* c3, int rows, int cols,
                  uint8_t* dst, int64_t stride) {
                   for (int r = 0; r < rows; ++r, dst += stride) {
                       for (int c = 0; c < cols; ++c) {
                           int i = r * 8 + c;
                           dst[3 * c] = jpgClampSample(c3[i]);
                           dst[3 * c + 1] = jpgClampSample(b[i]);
                           dst[3 * c + 2] = jpgClampSample(a[i]);
                       }
                   }
               });
}

void writeNone(JpgDecoder*, const JpgOutput&, int, int) {}

}  // namespace

void jpgSelectStages(JpgDecoder* d) {
    int hv = d->hv;
    for (int i = 0; i < 4 * hv; ++i)
        d->blockPtr[i] = d->blockArea;
    d->taskCount = 0;
    int offset = 0;
    for (int ci = 0; ci < d->nf; ++ci) {
        const JpgComponent& c = d->comp[ci];
        int h = c.sampling >> 4;
        int v = c.sampling & 15;
        const int16_t** ptr = d->blockPtr + ci * hv;
        JpgView* view = d->views + ci * hv;
        if (h == d->hmax && v == d->vmax) {
            for (int n = 0; n < hv; ++n) {
                ptr[n] = d->blockArea + 64 * (offset + n);
                view[n] = JpgView{ptr[n], 0, 0, 0, 0};
            }
        } else {
            // Position n of the MCU: which source block, which part of it, doubled how.
            for (int n = 0; n < hv; ++n) {
                int mx = n % d->hmax;
                int my = n / d->hmax;
                JpgArrangeTask t;
                bool xs = h < d->hmax;
                bool ys = v < d->vmax;
                int sx = xs ? 0 : mx;
                int sy = ys ? 0 : my;
                t.source = static_cast<int16_t>(offset + sy * h + sx);
                t.x0 = static_cast<uint8_t>(xs ? 4 * mx : 0);
                t.y0 = static_cast<uint8_t>(ys ? 4 * my : 0);
                t.xShift = xs;
                t.yShift = ys;
                ptr[n] = d->arrangeArea + 64 * d->taskCount;
                d->tasks[d->taskCount++] = t;
                view[n] = JpgView{d->blockArea + 64 * t.source, t.x0, t.y0, t.xShift, t.yShift};
            }
        }
        offset += c.blocks;
    }
    d->arrange = d->taskCount > 0 ? arrangeReplicate : arrangeNone;
    if (d->nf == 1) {
        JpgWriteFn vector = jpgGreyWriterFor(d->tier);
        d->write = vector != nullptr ? vector : writeGrey;
        d->writeBgr = writeGreyBgr;
    } else if (d->nf == 3) {
        d->write = writeReversed;
        if (d->flags & kFlagTransform) {
            d->write = jpgYccWriterFor(d->tier);
            // The vector writers upsample from the views themselves.
            if (d->tier != kTierPortable)
                d->arrange = arrangeNone;
        }
        d->writeBgr = d->write;
    } else {
        d->write = d->writeBgr = writeNone;
    }
}

}  // namespace tespview::jpeg
