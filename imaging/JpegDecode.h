// The decoder's handle with its bitmap header, for the converters in this folder.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/BitmapHeader.h"
#include "tespview/jpeg.h"

namespace tespview::imaging {

class JpegDecode {
  public:
    // Largest picture taken, as 24-bit rows: far above any camera's, and small enough that a
    // picture declaring a huge frame can't make its holder allocate gigabytes.
    static constexpr uint64_t kMaxBitmapBytes = 256ull << 20;

    JpegDecode() = default;
    ~JpegDecode();
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    // Opens the decoder on jpeg and reads the picture's header; false when refused or when its
    // 24-bit rows would pass kMaxBitmapBytes.
    bool open(std::span<const uint8_t> jpeg);
    // The header the decoder described (image size 0 until rows are decoded).
    const BitmapHeader& header() const { return header_; }
    // Colour-table entries that follow the header.
    uint32_t colourEntries() const { return entries_; }
    // Bytes of header, colour table and rows.
    uint64_t totalBytes() const;
    // Decodes every row into out (capacity bytes): header, colour table, bottom-up rows.
    // False when refused or when the bitmap does not fit.
    bool decode(uint8_t* out, uint64_t capacity);

  private:
    struct Description {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    };

    JpgDecoder* handle_ = nullptr;
    Description description_{};
    BitmapHeader header_;
    uint32_t entries_ = 0;
};

}  // namespace tespview::imaging
