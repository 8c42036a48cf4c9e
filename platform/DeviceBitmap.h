// Device bitmap of 24-bit pixels and the packed bitmaps its rows are moved to and from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tespview::platform {

struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Colour&) const = default;
};

// The 40-byte information header at the start of a packed bitmap, little-endian. A positive
// height stores rows bottom-up, a negative one top-down.
struct BitmapHeader {
    static constexpr size_t kSize = 40;

    uint32_t size = kSize;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;

    // False when fewer than 40 bytes are given or the size field is below 40.
    static bool read(const uint8_t* bytes, size_t length, BitmapHeader* out);
    void write(uint8_t* bytes) const;

    // Bytes of one row, padded to a multiple of 4.
    size_t stride() const;
    // Four-byte colour entries between header and rows: clrUsed (at most 2^bitCount) or
    // 2^bitCount for 8 bits and fewer, clrUsed for more.
    size_t colourEntries() const;
    // Where the rows start: header size plus colour table.
    size_t rowsOffset() const;
};

// A bitmap of the drawing surface: width × height pixels of blue, green and red, rows counted
// from the top.
class DeviceBitmap {
  public:
    static constexpr int kMaxDimension = 16384;

    // A black bitmap; null unless both sides are 1 to kMaxDimension.
    static std::unique_ptr<DeviceBitmap> create(int width, int height);

    DeviceBitmap(const DeviceBitmap&) = delete;
    DeviceBitmap& operator=(const DeviceBitmap&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    // Row y from the top: width × 3 bytes, blue, green, red.
    uint8_t* row(int y) { return pixels_.data() + size_t(y) * size_t(width_) * 3; }
    const uint8_t* row(int y) const { return pixels_.data() + size_t(y) * size_t(width_) * 3; }
    Colour pixel(int x, int y) const;
    void setPixel(int x, int y, Colour c);

    // Sets every row from a packed bitmap (header, colour table, rows) of this bitmap's width
    // and height, 8 bits with a colour table or 24 bits, uncompressed, either row order.
    // Returns the rows set, or -1 when the packed bitmap is malformed, truncated or of
    // another size.
    int setRows(const uint8_t* packed, size_t length);

    // Writes every row into a packed bitmap whose header the caller has prepared with this
    // bitmap's width and height: 24 bits, or 8 bits with the colour table in place (each
    // pixel becomes the nearest entry). Bit count 0 means 24; a bit count or image size of 0
    // is filled in. Returns the rows written, or -1 as setRows.
    int getRows(uint8_t* packed, size_t length) const;

    // A copy of width × height: each target pixel takes the source pixel under its centre,
    // so rows and columns are dropped or repeated, never blended. Null for a bad size.
    std::unique_ptr<DeviceBitmap> stretched(int width, int height) const;

  private:
    DeviceBitmap(int width, int height);

    int width_;
    int height_;
    std::vector<uint8_t> pixels_;
};

}  // namespace tespview::platform
