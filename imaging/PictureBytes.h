// The bytes of a fetched picture, as the converters read them.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/SessionCommands.h"

namespace tespview::imaging {

// Empty for a missing picture, missing bytes or a length of 0 or less.
inline std::span<const uint8_t> pictureBytes(const protocol::PictureBuffer* picture) {
    if (picture == nullptr || picture->data == nullptr || picture->length <= 0) {
        return {};
    }
    return {picture->data.get(), static_cast<size_t>(picture->length)};
}

}  // namespace tespview::imaging
