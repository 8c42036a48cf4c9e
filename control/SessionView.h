// What the control's properties read from a running session, supplied by the session engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tespview {

enum class SessionState { Closed, Open, ControlGranted, ControlWaiting };

// The position fields of the current camera.
struct CameraPosition {
    int32_t cameraId = 0;
    int32_t pan = 0;
    int32_t tilt = 0;
    int32_t zoom = 0;
    int32_t backLight = 0;
};

// Installed into a control by the session engine; a control without one has no session.
// Called on the container's thread only.
class SessionView {
  public:
    virtual ~SessionView() = default;

    virtual SessionState sessionState() const = 0;
    // The session context's connection line ("connection_id=..."), empty while none.
    virtual std::string connectionLine() const = 0;
    virtual int16_t cameraCount() const = 0;
    // Camera ids 1 to 8, preset ids 1 to 20.
    virtual bool cameraPresent(int cameraId) const = 0;
    virtual int16_t presetCount() const = 0;
    virtual uint32_t presetFlags(int presetId) const = 0;
    virtual CameraPosition currentCamera() const = 0;
    // Asks the server for its version text into buffer; a negative result on failure.
    virtual int getServerType(char* buffer, std::size_t size) = 0;
    // The mode bits in force for the session context.
    virtual void setModeFlags(uint32_t flags) = 0;
    virtual bool recordingRunning() const = 0;
    // Restarts the pacing timer with periodMs when the video loop and the window exist.
    virtual void restartPacing(int32_t periodMs) = 0;
};

}  // namespace tespview
