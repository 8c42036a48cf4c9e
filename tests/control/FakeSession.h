// A session view with settable state, standing in for the session engine.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "control/SessionView.h"

namespace tespview::test {

// Tests set the fields directly and the overrides hand them back. What the control passes in
// through setModeFlags and restartPacing is kept for the test to inspect.
struct FakeSession : SessionView {
    SessionState state = SessionState::Open;
    std::string line;
    int16_t cameras = 0;
    // Indexed by camera id, 1 to 8, so slot 0 is never reported; flags does the same for presets 1
    // to 20.
    bool present[9] = {};
    int16_t presets = 0;
    uint32_t flags[21] = {};
    CameraPosition camera;
    std::string serverVersion;
    int serverResult = 0;
    uint32_t modeFlags = 0;
    bool recording = false;
    std::vector<int32_t> pacing;

    SessionState sessionState() const override { return state; }
    std::string connectionLine() const override { return line; }
    int16_t cameraCount() const override { return cameras; }
    bool cameraPresent(int id) const override { return id >= 1 && id <= 8 && present[id]; }
    int16_t presetCount() const override { return presets; }
    uint32_t presetFlags(int id) const override { return id >= 1 && id <= 20 ? flags[id] : 0; }
    CameraPosition currentCamera() const override { return camera; }
    // The result is independent of the text, so a test can pair a failure code with any version.
    int getServerType(char* buffer, std::size_t size) override {
        std::strncpy(buffer, serverVersion.c_str(), size - 1);
        return serverResult;
    }
    void setModeFlags(uint32_t f) override { modeFlags = f; }
    bool recordingRunning() const override { return recording; }
    // Keeps every interval, so a test can check the number and order of restarts.
    void restartPacing(int32_t ms) override { pacing.push_back(ms); }
};

}  // namespace tespview::test
