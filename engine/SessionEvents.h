// The seven events of the control, as the session engine fires them on the container's thread.
#pragma once

#include <cstdint>
#include <string>

namespace tespview::engine {

// Implemented by the control: each call fires the event of the same name to the container.
// Calls arrive only on the thread that created the engine, from its message loop or from
// CloseSession, and an implementation may call back into the engine.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    virtual void NoticeSession(int32_t eventId, int32_t info) = 0;
    virtual void NoticeCamera(int32_t eventId, int16_t info) = 0;
    virtual void NoticeIO(int32_t eventId, int16_t istat, int16_t mstat) = 0;
    virtual void NoticePicture(int32_t camId, int16_t width, int16_t height) = 0;
    virtual void NoticeAviFinished(int16_t exitCode, const std::string& path) = 0;
    virtual void NoticeHttpBuffer() = 0;
    virtual void NoticeIO21(int32_t eventId, int16_t stat) = 0;
};

}  // namespace tespview::engine
