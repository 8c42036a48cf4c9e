// The picture object handed to containers: a JPEG picture, its size and its bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PictureObject.h"
#include "protocol/SessionCommands.h"

namespace tespview::imaging {

class JpegPicture final : public platform::PictureObject {
  public:
    // Made by makePictureObject once the picture's header has been read.
    JpegPicture(std::vector<uint8_t> jpeg, int width, int height);

    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::vector<uint8_t>& jpegBytes() const override { return jpeg_; }
    // Decoded afresh on every call; a grey picture is widened to 24 bits.
    std::vector<uint8_t> bitmap() const override;
    bool saveAs(const std::string& path) const override;

  private:
    std::vector<uint8_t> jpeg_;
    int width_;
    int height_;
};

// A new picture object holding a copy of jpeg, or null when the bytes are missing or the
// decoder refuses them.
std::shared_ptr<platform::PictureObject> makePictureObject(std::span<const uint8_t> jpeg);
std::shared_ptr<platform::PictureObject> makePictureObject(const protocol::PictureBuffer* picture);

}  // namespace tespview::imaging
