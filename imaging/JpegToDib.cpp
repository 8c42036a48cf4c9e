#include "imaging/JpegToDib.h"

#include <cstring>

#include "imaging/BitmapHeader.h"
#include "imaging/JpegDecode.h"

namespace tespview::imaging {

int jpegToDib(std::span<const uint8_t> jpeg, int32_t channel, DibResult* result, bool expand,
              DibBuffer& buffer) {
    if (result == nullptr || jpeg.empty()) {
        return 0;
    }
    JpegDecode decoder;
    if (!decoder.open(jpeg)) {
        return 0;
    }
    std::memset(buffer.data(), 0, buffer.size());
    if (!decoder.decode(buffer.data(), buffer.size())) {
        return 0;
    }
    uint32_t size = static_cast<uint32_t>(decoder.totalBytes());
    const BitmapHeader& h = decoder.header();
    if (expand && h.width == 640 && h.height == 240) {
        uint32_t stretched = 0;
        if (stretchDib(buffer.data(), buffer.size(), &stretched, 640, 240, 640, 480) == 0) {
            size = stretched;
        }
    }
    result->bits = buffer.data();
    result->size = size;
    result->channel = channel;
    return 1;
}

int stretchDib(uint8_t* bytes, size_t capacity, uint32_t* size, int srcWidth, int srcHeight,
               int dstWidth, int dstHeight) {
    BitmapHeader h;
    if (bytes == nullptr || size == nullptr || !readBitmapHeader(bytes, capacity, &h) ||
        h.width != srcWidth || h.height != srcHeight || srcWidth < 1 || srcHeight < 1) {
        return -1;
    }
    if (dstWidth < 1 || dstHeight < 1 || (h.bitCount != 8 && h.bitCount != 24) ||
        colourEntries(h) > 256) {
        return -2;
    }
    const size_t offset = pixelOffset(h);
    const uint32_t srcStride = rowStride(h);
    BitmapHeader out = h;
    out.width = dstWidth;
    out.height = dstHeight;
    out.sizeImage = static_cast<uint32_t>(imageBytes(out));
    const uint32_t dstStride = rowStride(out);
    if (offset + imageBytes(h) > capacity || offset + out.sizeImage > capacity) {
        return -2;
    }
    std::vector<uint8_t> source(bytes + offset, bytes + offset + imageBytes(h));
    std::memset(bytes + offset, 0, out.sizeImage);
    const int pixel = h.bitCount / 8;
    for (int y = 0; y < dstHeight; ++y) {
        const uint8_t* from =
            source.data() +
            static_cast<size_t>(static_cast<int64_t>(y) * srcHeight / dstHeight) * srcStride;
        uint8_t* to = bytes + offset + static_cast<size_t>(y) * dstStride;
        if (dstWidth == srcWidth) {
            std::memcpy(to, from, static_cast<size_t>(srcWidth) * pixel);
            continue;
        }
        for (int x = 0; x < dstWidth; ++x) {
            int sx = static_cast<int>(static_cast<int64_t>(x) * srcWidth / dstWidth);
            std::memcpy(to + x * pixel, from + sx * pixel, pixel);
        }
    }
    writeBitmapHeader(out, bytes);
    *size = static_cast<uint32_t>(offset + out.sizeImage);
    return 0;
}

}  // namespace tespview::imaging
