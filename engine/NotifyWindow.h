// Hidden window of one control: its messages carry worker results to the container's thread.
#pragma once

#include <cstdint>

#include "platform/Window.h"

namespace tespview::engine {

class SessionEngine;

// Created on the container's thread with its engine and destroyed before it. Owns the frame
// pacing timer (a periodic multimedia timer that sends MsgTick) and the one-shot duration
// timer of a recording.
class NotifyWindow final : public platform::Window {
  public:
    explicit NotifyWindow(SessionEngine& engine);
    ~NotifyWindow() override;

    // Handle of the window of the most recently constructed engine; 0 before the first.
    static platform::WindowHandle lastHandle();

    uint32_t pacingTimer() const { return pacingTimer_; }
    uintptr_t durationTimer() const { return durationTimer_; }

  protected:
    platform::LResult handleMessage(uint32_t message, platform::WParam wParam,
                                    platform::LParam lParam) override;

  private:
    void startPacing(uint32_t periodMs);
    void stopPacing();
    void stopDuration();

    SessionEngine& engine_;
    uint32_t pacingTimer_ = 0;
    uintptr_t durationTimer_ = 0;
    uint32_t timerResolution_ = 1;
};

}  // namespace tespview::engine
