// The picture object a control hands to its container: a JPEG picture with its size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tespview::platform {

// Implemented beside the decoder; the framework only passes it around.
class PictureObject {
  public:
    virtual ~PictureObject() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // The JPEG bytes the object was made from.
    virtual const std::vector<uint8_t>& jpegBytes() const = 0;
    // A packed bottom-up 24-bit bitmap (header included) of the picture, empty on failure.
    virtual std::vector<uint8_t> bitmap() const = 0;
    // Writes the picture to path: BMP when the name ends in ".bmp", JPEG otherwise.
    // False when the file cannot be written.
    virtual bool saveAs(const std::string& path) const = 0;
};

}  // namespace tespview::platform
