// What the session engine needs of a recording that runs beside the live pictures.
#pragma once

#include <cstdint>

#include "protocol/SessionCommands.h"

namespace tespview::engine {

// Implemented by the owner of the recorder, which guards the recorder itself. recordPicture
// runs on the video loop's thread; the others on the container's thread, except that a failed
// open may end a recording from the open thread and a failing recording step ends its own.
class RecordingHooks {
  public:
    virtual ~RecordingHooks() = default;
    virtual bool isRecording() = 0;
    // Ends a running recording with this exit code (1 stopped, 0 duration over, -1 failure).
    virtual void finishRecording(int16_t exitCode) = 0;
    // The recording step for the picture just put into slot 0; the engine marks the step as
    // running around the call (SessionEngine::recordingStepIdle).
    virtual void recordPicture(const protocol::PictureBuffer& picture) = 0;
};

}  // namespace tespview::engine
