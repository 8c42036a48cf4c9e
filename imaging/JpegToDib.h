// Conversion of one JPEG picture into a packed bitmap in the control's one bitmap buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/DibResult.h"
#include "protocol/SessionCommands.h"

namespace tespview::imaging {

// A 40-byte header and 768 x 576 pixels of 3 bytes: the largest picture converted.
inline constexpr size_t kDibBufferSize = 1327144;

// The buffer every conversion writes into, allocated once at its largest size. Its bytes are
// left as they come: the system gives the pages only when a conversion first writes them, so
// an idle control holds none of it, and each conversion clears what it writes.
class DibBuffer {
  public:
    DibBuffer() : bytes_(std::make_unique_for_overwrite<uint8_t[]>(kDibBufferSize)) {}
    DibBuffer(const DibBuffer&) = delete;
    DibBuffer& operator=(const DibBuffer&) = delete;

    uint8_t* data() { return bytes_.get(); }
    size_t size() const { return kDibBufferSize; }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
};

// Decodes jpeg into buffer: a 40-byte header, 256 grey entries for a grey picture, then
// bottom-up rows of 3 bytes (1 for grey) per pixel padded to 4 bytes. With expand a picture
// of exactly 640 x 240 is stretched to 640 x 480. 1 with *result filled (valid until the next
// conversion into buffer); 0 when the picture is refused or larger than the buffer.
int jpegToDib(std::span<const uint8_t> jpeg, int32_t channel, DibResult* result, bool expand,
              DibBuffer& buffer);

// The same for a fetched picture; the result takes the picture's channel. 0 for a missing or
// empty picture.
int jpegToDib(const protocol::PictureBuffer* picture, DibResult* result, bool expand,
              DibBuffer& buffer);

// Stretches the packed bitmap at bytes (capacity bytes of room) from the source size to the
// target size through the device bitmap, dropping or repeating lines and columns, never
// blending; bitmap is replaced by one of the target size and *size receives the new total.
// 0; -1 when there is no bitmap or it is not of the source size; -2 when drawing fails.
int stretchDib(std::unique_ptr<platform::DeviceBitmap>& bitmap, uint8_t* bytes, size_t capacity,
               uint32_t* size, int srcWidth, int srcHeight, int dstWidth, int dstHeight);

}  // namespace tespview::imaging
