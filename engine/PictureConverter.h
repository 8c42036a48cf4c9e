// Turns a JPEG picture into a packed bitmap for the video-information step.
#pragma once

#include "imaging/DibResult.h"
#include "protocol/SessionCommands.h"

namespace tespview::engine {

// Implemented by the owner of the bitmap buffer (the control). Called on the container's
// thread; the result stays valid until the next conversion.
class PictureConverter {
  public:
    virtual ~PictureConverter() = default;
    // 1 with the bitmap in *out, 0 when the picture cannot be converted.
    virtual int toDib(const protocol::PictureBuffer& picture, bool expand640,
                      imaging::DibResult* out) = 0;
};

}  // namespace tespview::engine
