/*
 * Turns one JPEG into a packed bitmap inside the shared buffer and pairs it with a device bitmap
 * of the same size. The decoder fills the buffer first; a 640 x 240 picture may then be stretched
 * in place, its rows going out through one device bitmap and coming back from a second. The result
 * points into the buffer rather than owning the bytes, and is filled only after the last step that
 * can refuse the picture.
 */
#include "imaging/JpegToDib.h"

#include <cstring>

#include "imaging/BitmapHeader.h"
#include "imaging/JpegDecode.h"
#include "imaging/PictureBytes.h"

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
    // Only the bytes this picture takes are cleared (the row padding among them).
    if (decoder.totalBytes() > buffer.size()) {
        return 0;
    }
    std::memset(buffer.data(), 0, static_cast<size_t>(decoder.totalBytes()));
    if (!decoder.decode(buffer.data(), buffer.size())) {
        return 0;
    }
    uint32_t size = static_cast<uint32_t>(decoder.totalBytes());
    const BitmapHeader& h = decoder.header();
    std::unique_ptr<platform::DeviceBitmap> bitmap =
        platform::DeviceBitmap::create(h.width, h.height);
    if (bitmap == nullptr) {
        return 0;
    }
    if (expand && h.width == 640 && h.height == 240) {
        uint32_t stretched = 0;
        // A failed stretch is not fatal: size and bitmap keep their 640 x 240 state and the call
        // still returns 1.
        if (stretchDib(bitmap, buffer.data(), buffer.size(), &stretched, 640, 240, 640, 480) == 0) {
            size = stretched;
        }
    }
    result->bits = buffer.data();
    result->size = size;
    result->channel = channel;
    result->frameBitmap = std::move(bitmap);
    return 1;
}

int jpegToDib(const protocol::PictureBuffer* picture, DibResult* result, bool expand,
              DibBuffer& buffer) {
    std::span<const uint8_t> bytes = pictureBytes(picture);
    if (bytes.empty()) {
        return 0;
    }
    return jpegToDib(bytes, picture->channel, result, expand, buffer);
}

int stretchDib(std::unique_ptr<platform::DeviceBitmap>& bitmap, uint8_t* bytes, size_t capacity,
               uint32_t* size, int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    if (bitmap == nullptr || bitmap->width() != srcWidth || bitmap->height() != srcHeight) {
        return -1;
    }
    BitmapHeader h;
    if (bytes == nullptr || size == nullptr || !BitmapHeader::read(bytes, capacity, &h) ||
        h.width != srcWidth || h.height != srcHeight) {
        return -2;
    }
    const size_t offset = h.rowsOffset();
    // Loading the rows into the bitmap feeds the stretch and also keeps a copy for the restore
    // further down.
    if (offset + imageBytes(h) > capacity || bitmap->setRows(bytes, offset + imageBytes(h)) < 0) {
        return -2;
    }
    std::unique_ptr<platform::DeviceBitmap> target = bitmap->stretched(dstWidth, dstHeight);
    if (target == nullptr) {
        return -2;
    }
    BitmapHeader out = h;
    out.width = dstWidth;
    out.height = dstHeight;
    out.imageSize = static_cast<uint32_t>(imageBytes(out));
    // Tested before the first byte changes, so a target that does not fit leaves the packed
    // picture intact. At 24 bits, 640 x 480 needs 40 + 921600 bytes.
    if (offset + out.imageSize > capacity) {
        return -2;
    }
    std::memset(bytes + offset, 0, out.imageSize);
    out.write(bytes);
    if (target->getRows(bytes, offset + out.imageSize) < 0) {
        // Put the source picture back from the bitmap that still holds it.
        h.write(bytes);
        bitmap->getRows(bytes, offset + imageBytes(h));
        return -2;
    }
    *size = static_cast<uint32_t>(offset + out.imageSize);
    // Replaced only on success, so after a failure the caller still holds the bitmap of the source
    // size.
    bitmap = std::move(target);
    return 0;
}

}  // namespace tespview::imaging
