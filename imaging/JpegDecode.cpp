/*
 * Decodes one JPEG picture into a packed bitmap in two steps, so the caller can allocate in
 * between. open obtains the header and checks its limits, totalBytes gives the space needed, and
 * decode fills the caller's buffer. The decoder handle lives from open to the destructor, even
 * when open fails after obtaining it.
 */
#include "imaging/JpegDecode.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tespview::imaging {

JpegDecode::~JpegDecode() {
    if (handle_ != nullptr) {
        jpgClose(handle_);
    }
}

bool JpegDecode::open(std::span<const uint8_t> jpeg) {
    // An object takes one picture: once a handle exists, another open is refused. The length must
    // fit the int32_t passed to the decoder.
    if (handle_ != nullptr || jpeg.empty() ||
        jpeg.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    if (jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, &handle_) != JPG_OK) {
        handle_ = nullptr;
        return false;
    }
    std::memset(&description_, 0, sizeof description_);
    // Asks for no rows and passes no buffer, so this call serves to obtain the header.
    if (jpgDecodeToDib(handle_, 0, nullptr, &description_.header) != JPG_OK) {
        return false;
    }
    if (!BitmapHeader::read(reinterpret_cast<const uint8_t*>(&description_.header),
                            BitmapHeader::kSize, &header_)) {
        return false;
    }
    entries_ = static_cast<uint32_t>(header_.colourEntries());
    // Counted at 3 bytes a pixel even for 8-bit pictures: 10000 x 10000 gives 300000000, above the
    // limit of 268435456.
    const uint64_t colourBytes = 3ull * static_cast<uint32_t>(header_.width) *
                                 static_cast<uint32_t>(std::max(header_.height, 0));
    return header_.width > 0 && header_.height > 0 && entries_ <= 256 &&
           (header_.bitCount == 8 || header_.bitCount == 24) && colourBytes <= kMaxBitmapBytes;
}

uint64_t JpegDecode::totalBytes() const {
    return BitmapHeader::kSize + 4ull * entries_ + imageBytes(header_);
}

bool JpegDecode::decode(uint8_t* out, uint64_t capacity) {
    if (handle_ == nullptr || out == nullptr || totalBytes() > capacity) {
        return false;
    }
    // Rows go behind the space for header and colour table, which are filled in after decoding. A
    // failure from here on can leave out partly written.
    const size_t rowsAt = BitmapHeader::kSize + 4 * static_cast<size_t>(entries_);
    if (jpgDecodeToDib(handle_, header_.height, out + rowsAt, &description_.header) != JPG_OK) {
        return false;
    }
    BitmapHeader described;
    // The second call describes the picture again; a different size or depth would not match the
    // layout that the capacity check was based on.
    if (!BitmapHeader::read(reinterpret_cast<const uint8_t*>(&description_.header),
                            BitmapHeader::kSize, &described) ||
        described.width != header_.width || described.height != header_.height ||
        described.bitCount != header_.bitCount) {
        return false;
    }
    header_ = described;
    // The rows written are the padded rows of the header's size, whatever it claimed.
    header_.imageSize = static_cast<uint32_t>(imageBytes(header_));
    header_.write(out);
    // open accepts at most 256 entries, the length of colours.
    std::memcpy(out + BitmapHeader::kSize, description_.colours, 4 * static_cast<size_t>(entries_));
    return true;
}

}  // namespace tespview::imaging
