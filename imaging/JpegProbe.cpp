/*
 * Checks a JPEG's outer shape and picks out its sizes by scanning for marker bytes. The APP0
 * marker, the optional server segment, the frame header and the closing marker are tested in turn.
 * Values gather in a local probe that is copied out last, so a refused picture leaves the caller's
 * probe untouched.
 */
#include "imaging/JpegProbe.h"

#include "imaging/PictureBytes.h"

namespace tespview::imaging {

namespace {

// Offset of the first FF code pair, or the size when there is none.
size_t findMarker(std::span<const uint8_t> data, uint8_t code) {
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == code) {
            return i;
        }
    }
    return data.size();
}

// High byte first: 02 80 gives 640. The caller must have checked that at + 1 is in range.
int bigEndian16(std::span<const uint8_t> data, size_t at) {
    return data[at] << 8 | data[at + 1];
}

// The last field read starts at offset 36 and takes 2 bytes, hence 38; likewise 7 + 2 = 9 below.
constexpr size_t kServerSegmentBytes = 38;
constexpr size_t kFrameHeaderBytes = 9;

}  // namespace

int probeJpeg(std::span<const uint8_t> jpeg, JpegProbe* probe) {
    if (probe == nullptr || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return 0;
    }
    JpegProbe out;
    size_t app0 = findMarker(jpeg, 0xE0);
    if (app0 == jpeg.size()) {
        return 0;
    }
    if (jpeg.size() - app0 >= kServerSegmentBytes && jpeg[app0 + 4] == 'Q' &&
        jpeg[app0 + 5] == 'X') {
        out.serverSegment = true;
        out.camera = jpeg[app0 + 7];
        out.width = bigEndian16(jpeg, app0 + 34);
        out.height = bigEndian16(jpeg, app0 + 36);
    }
    size_t sof = findMarker(jpeg, 0xC0);
    if (sof == jpeg.size() || jpeg.size() - sof < kFrameHeaderBytes) {
        return 0;
    }
    out.frameHeight = bigEndian16(jpeg, sof + 5);
    out.frameWidth = bigEndian16(jpeg, sof + 7);
    if (jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) {
        return 0;
    }
    if (!out.serverSegment) {
        out.width = out.frameWidth;
        out.height = out.frameHeight;
    }
    *probe = out;
    return 1;
}

int probeJpeg(const protocol::PictureBuffer* picture, JpegProbe* probe) {
    return probeJpeg(pictureBytes(picture), probe);
}

}  // namespace tespview::imaging
