/*
 * Keeps one JPEG picture and hands it out as a packed 24-bit bitmap or a saved file. The factory
 * opens the bytes with a decoder to learn the size, then stores a copy; pixels are decoded only
 * when a bitmap is asked for. Saving writes either the stored JPEG bytes unchanged or a file
 * header followed by that bitmap.
 */
#include "imaging/JpegPicture.h"

#include <algorithm>
#include <fstream>

#include "imaging/BitmapHeader.h"
#include "imaging/JpegDecode.h"
#include "imaging/PictureBytes.h"
#include "platform/TextConversion.h"

namespace tespview::imaging {

namespace {

constexpr size_t kFileHeaderSize = 14;

// A path under four characters returns early because size() - 4 would wrap around; "A.BMP" matches
// through the lower-casing.
bool endsWithBmp(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    return platform::asciiLower(path.substr(path.size() - 4)) == ".bmp";
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

JpegPicture::JpegPicture(std::vector<uint8_t> jpeg, int width, int height)
    : jpeg_(std::move(jpeg)), width_(width), height_(height) {}

std::vector<uint8_t> JpegPicture::bitmap() const {
    JpegDecode decoder;
    if (!decoder.open(jpeg_)) {
        return {};
    }
    std::vector<uint8_t> packed(decoder.totalBytes());
    if (!decoder.decode(packed.data(), packed.size())) {
        return {};
    }
    BitmapHeader h = decoder.header();
    if (h.bitCount == 24) {
        return packed;
    }
    // Grey: look every index up in the colour table.
    const uint8_t* table = packed.data() + BitmapHeader::kSize;
    const uint8_t* rows = packed.data() + h.rowsOffset();
    const uint32_t greyStride = h.stride();
    const uint32_t entries = decoder.colourEntries();
    BitmapHeader out = h;
    // The depth must change before imageBytes() and stride() are asked: a row of 5 pixels grows
    // from 8 padded bytes to 16.
    out.bitCount = 24;
    out.clrUsed = 0;
    out.clrImportant = 0;
    out.imageSize = static_cast<uint32_t>(imageBytes(out));
    const uint32_t stride = out.stride();
    std::vector<uint8_t> colour(BitmapHeader::kSize + out.imageSize, 0);
    out.write(colour.data());
    for (int y = 0; y < h.height; ++y) {
        const uint8_t* from = rows + static_cast<size_t>(y) * greyStride;
        uint8_t* to = colour.data() + BitmapHeader::kSize + static_cast<size_t>(y) * stride;
        for (int x = 0; x < h.width; ++x) {
            uint32_t i = from[x];
            // Table entries are 4 bytes, of which 3 are copied: index 5 takes bytes 20 to 22. An
            // index past the table leaves the pixel at the zero fill, black.
            if (i < entries) {
                std::copy(table + 4 * i, table + 4 * i + 3, to + 3 * x);
            }
        }
    }
    return colour;
}

bool JpegPicture::saveAs(const std::string& path) const {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    if (endsWithBmp(path)) {
        std::vector<uint8_t> packed = bitmap();
        if (packed.empty()) {
            return false;
        }
        uint8_t header[kFileHeaderSize] = {'B', 'M'};
        put32(header + 2, static_cast<uint32_t>(kFileHeaderSize + packed.size()));
        // The rows start at 14 + 40 = 54, with no colour table between, because bitmap() returns
        // 24-bit pixels.
        put32(header + 10, static_cast<uint32_t>(kFileHeaderSize + BitmapHeader::kSize));
        file.write(reinterpret_cast<const char*>(header), sizeof header);
        file.write(reinterpret_cast<const char*>(packed.data()),
                   static_cast<std::streamsize>(packed.size()));
    } else {
        file.write(reinterpret_cast<const char*>(jpeg_.data()),
                   static_cast<std::streamsize>(jpeg_.size()));
    }
    // Closing flushes what is still buffered, so a late write error shows in fail().
    file.close();
    return !file.fail();
}

std::shared_ptr<platform::PictureObject> makePictureObject(std::span<const uint8_t> jpeg) {
    JpegDecode decoder;
    // A picture that opens but later fails to decode still gets an object; its bitmap() is then
    // empty.
    if (jpeg.empty() || !decoder.open(jpeg)) {
        return nullptr;
    }
    return std::make_shared<JpegPicture>(std::vector<uint8_t>(jpeg.begin(), jpeg.end()),
                                         decoder.header().width, decoder.header().height);
}

std::shared_ptr<platform::PictureObject> makePictureObject(const protocol::PictureBuffer* picture) {
    return makePictureObject(pictureBytes(picture));
}

}  // namespace tespview::imaging
