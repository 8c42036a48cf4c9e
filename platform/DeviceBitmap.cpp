// Device bitmap pixels, packed-bitmap row moves and the line-dropping stretch.
#include "platform/DeviceBitmap.h"

#include <cstring>

namespace tespview::platform {

namespace {

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Where each packed row lives, once the header has been checked against the bitmap.
struct Layout {
    BitmapHeader header;
    size_t stride;
    size_t rowsOffset;
    bool topDown;
};

// Shared gate for setRows and getRows: it reads the header, matches it against the bitmap's size
// and proves that header, colour table and rows fit in length. Both callers index into packed
// without further bounds checks, so a new format has to be checked here first.
bool layoutFor(const uint8_t* packed, size_t length, int width, int height, bool forWriting,
               Layout* out) {
    if (packed == nullptr || !BitmapHeader::read(packed, length, &out->header)) {
        return false;
    }
    BitmapHeader& h = out->header;
    // Must come before stride and rowsOffset are computed, since both depend on the bit count;
    // with 0 bits the stride would be 0.
    if (forWriting && h.bitCount == 0) {
        h.bitCount = 24;
    }
    // INT32_MIN is ruled out before the negation because its positive value does not fit in 32
    // bits.
    if (h.compression != 0 || (h.bitCount != 8 && h.bitCount != 24) || h.width != width ||
        h.height == INT32_MIN || (h.height < 0 ? -h.height : h.height) != height) {
        return false;
    }
    out->stride = h.stride();
    out->rowsOffset = h.rowsOffset();
    out->topDown = h.height < 0;
    size_t rows = size_t(height) * out->stride;
    // The offset is compared first so that the subtraction cannot wrap below zero.
    return out->rowsOffset <= length && rows <= length - out->rowsOffset;
}

// Maps row y from the top to its place in the packed rows. With height 3, y = 0 is packed row 2
// when bottom-up and row 0 when top-down.
size_t packedRowIndex(const Layout& l, int y, int height) {
    return l.topDown ? size_t(y) : size_t(height - 1 - y);
}

// Nearest colour-table entry; identity grey tables take the fast path.
class NearestEntry {
  public:
    NearestEntry(const uint8_t* table, size_t entries) : table_(table), entries_(entries) {
        // Grey means 256 entries where entry i has blue, green and red all equal to i, so an index
        // is itself a grey level. The loop stops at the first entry that differs.
        grey_ = entries == 256;
        for (size_t i = 0; grey_ && i < 256; ++i) {
            const uint8_t* e = table + 4 * i;
            grey_ = e[0] == i && e[1] == i && e[2] == i;
        }
    }
    uint8_t operator()(uint8_t b, uint8_t g, uint8_t r) const {
        if (grey_) {
            // The mean rounded to nearest, which is the grey with the least squared distance, so
            // the search below would find the same entry. For 10, 10, 12 it gives 33 / 3 = 11.
            return uint8_t((unsigned(b) + g + r + 1) / 3);
        }
        size_t best = 0;
        // -1 marks that no entry has been measured yet. The strict comparison below keeps the
        // lowest index when distances tie.
        long bestDistance = -1;
        for (size_t i = 0; i < entries_; ++i) {
            const uint8_t* e = table_ + 4 * i;
            long db = long(e[0]) - b, dg = long(e[1]) - g, dr = long(e[2]) - r;
            long d = db * db + dg * dg + dr * dr;
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return uint8_t(best);
    }

  private:
    const uint8_t* table_;
    size_t entries_;
    bool grey_;
};

// Source index under the centre of target index i, when n source cells map onto m.
int centreSource(int i, int n, int m) {
    // Halving 4 cells to 2 gives 1 * 4 / 4 = 1 and 3 * 4 / 4 = 3. As 2i + 1 is below 2m for i < m,
    // the result stays below n.
    return int((int64_t(2 * i + 1) * n) / (int64_t(2) * m));
}

}  // namespace

bool BitmapHeader::read(const uint8_t* bytes, size_t length, BitmapHeader* out) {
    // A size field above 40 is accepted: the extra header bytes are not parsed, but rowsOffset
    // skips them because it starts from size. On failure out is left as it was.
    if (bytes == nullptr || length < kSize || get32(bytes) < kSize) {
        return false;
    }
    out->size = get32(bytes);
    out->width = int32_t(get32(bytes + 4));
    out->height = int32_t(get32(bytes + 8));
    out->planes = get16(bytes + 12);
    out->bitCount = get16(bytes + 14);
    out->compression = get32(bytes + 16);
    out->imageSize = get32(bytes + 20);
    out->xPelsPerMeter = int32_t(get32(bytes + 24));
    out->yPelsPerMeter = int32_t(get32(bytes + 28));
    out->clrUsed = get32(bytes + 32);
    out->clrImportant = get32(bytes + 36);
    return true;
}

void BitmapHeader::write(uint8_t* bytes) const {
    put32(bytes, size);
    put32(bytes + 4, uint32_t(width));
    put32(bytes + 8, uint32_t(height));
    put16(bytes + 12, planes);
    put16(bytes + 14, bitCount);
    put32(bytes + 16, compression);
    put32(bytes + 20, imageSize);
    put32(bytes + 24, uint32_t(xPelsPerMeter));
    put32(bytes + 28, uint32_t(yPelsPerMeter));
    put32(bytes + 32, clrUsed);
    put32(bytes + 36, clrImportant);
}

size_t BitmapHeader::stride() const {
    uint64_t w = width < 0 ? 0 : uint64_t(width);
    // Rounds the bits up to whole 32-bit words. Five pixels of 24 bits are 120 bits: 151 / 32 = 4
    // words, so 16 bytes for 15 bytes of pixels. A negative width counts as 0.
    return size_t((w * bitCount + 31) / 32 * 4);
}

size_t BitmapHeader::colourEntries() const {
    if (bitCount > 8) {
        return clrUsed;
    }
    size_t full = size_t(1) << bitCount;
    // For 8 bits, clrUsed 0 gives 256 entries, 16 gives 16, and 300 is held to 256.
    return clrUsed != 0 && clrUsed < full ? clrUsed : full;
}

size_t BitmapHeader::rowsOffset() const {
    return size_t(size) + 4 * colourEntries();
}

DeviceBitmap::DeviceBitmap(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height) * 3, 0) {}

std::unique_ptr<DeviceBitmap> DeviceBitmap::create(int width, int height) {
    // The constructor is private and does no checks of its own, so this test is what keeps its
    // size computation in range.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
        return nullptr;
    }
    return std::unique_ptr<DeviceBitmap>(new DeviceBitmap(width, height));
}

// Pixels are stored blue first while Colour lists red first, hence the reversed order. Neither
// this nor setPixel checks x and y, so callers must stay inside the bitmap.
Colour DeviceBitmap::pixel(int x, int y) const {
    const uint8_t* p = row(y) + 3 * size_t(x);
    return {p[2], p[1], p[0]};
}

void DeviceBitmap::setPixel(int x, int y, Colour c) {
    uint8_t* p = row(y) + 3 * size_t(x);
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

int DeviceBitmap::setRows(const uint8_t* packed, size_t length) {
    Layout l;
    // Checked before the first row is written, so a refused packed bitmap leaves the pixels
    // unchanged.
    if (!layoutFor(packed, length, width_, height_, false, &l)) {
        return -1;
    }
    const uint8_t* table = packed + l.header.size;
    size_t entries = l.header.colourEntries();
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = packed + l.rowsOffset + packedRowIndex(l, y, height_) * l.stride;
        uint8_t* dst = row(y);
        if (l.header.bitCount == 24) {
            std::memcpy(dst, src, size_t(width_) * 3);
            continue;
        }
        for (int x = 0; x < width_; ++x) {
            size_t index = src[x];
            // A colour table may be shorter than 256 entries, so a pixel byte can point past its
            // end; such pixels become black instead of taking row bytes as colours.
            if (index < entries) {
                std::memcpy(dst + 3 * size_t(x), table + 4 * index, 3);
            } else {
                std::memset(dst + 3 * size_t(x), 0, 3);
            }
        }
    }
    return height_;
}

int DeviceBitmap::getRows(uint8_t* packed, size_t length) const {
    Layout l;
    if (!layoutFor(packed, length, width_, height_, true, &l)) {
        return -1;
    }
    const uint8_t* table = packed + l.header.size;
    NearestEntry nearest(table, l.header.colourEntries());
    for (int y = 0; y < height_; ++y) {
        uint8_t* dst = packed + l.rowsOffset + packedRowIndex(l, y, height_) * l.stride;
        const uint8_t* src = row(y);
        if (l.header.bitCount == 24) {
            std::memcpy(dst, src, size_t(width_) * 3);
        } else {
            for (int x = 0; x < width_; ++x) {
                const uint8_t* p = src + 3 * size_t(x);
                dst[x] = nearest(p[0], p[1], p[2]);
            }
        }
        size_t used = size_t(width_) * l.header.bitCount / 8;
        // Clears the padding so that no old buffer bytes remain in the rows. At width 5 and 24
        // bits, 15 bytes are used and one is zeroed.
        std::memset(dst + used, 0, l.stride - used);
    }
    if (l.header.imageSize == 0) {
        l.header.imageSize = uint32_t(l.stride * size_t(height_));
    }
    // Stores the filled-in bit count and image size in the caller's buffer. It happens only on
    // success, so a refused buffer is not modified.
    l.header.write(packed);
    return height_;
}

std::unique_ptr<DeviceBitmap> DeviceBitmap::stretched(int width, int height) const {
    auto out = create(width, height);
    if (!out) {
        return nullptr;
    }
    // The column mapping is the same for each row, so it is worked out once.
    std::vector<int> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        columns[size_t(x)] = centreSource(x, width_, width);
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = row(centreSource(y, height_, height));
        uint8_t* dst = out->row(y);
        for (int x = 0; x < width; ++x) {
            std::memcpy(dst + 3 * size_t(x), src + 3 * size_t(columns[size_t(x)]), 3);
        }
    }
    return out;
}

}  // namespace tespview::platform
