// Notification window: message routing, the pacing and duration timers, process-wide handles.
#include "engine/NotifyWindow.h"

#include <atomic>

#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "platform/MultimediaTimer.h"
#include "platform/Switches.h"

namespace tespview::engine {

namespace {
std::atomic<int> g_windowCount{0};
std::atomic<platform::WindowHandle> g_lastHandle{0};
std::atomic<uint32_t> g_requestedPeriod{0};

// The transport's trace notifications go to the most recently created window.
void traceNotifier(int wParam) {
    platform::WindowHandle h = g_lastHandle.load();
    if (h != 0) {
        platform::sendNotifyMessage(h, MsgTrace, static_cast<platform::WParam>(wParam), 0);
    }
}

}  // namespace

NotifyWindow::NotifyWindow(SessionEngine& engine) : engine_(engine) {
    platform::TimeCaps caps{};
    if (platform::timeGetDevCaps(&caps) == platform::TimerNoError) {
        timerResolution_ = caps.periodMin;
    }
    if (g_windowCount.fetch_add(1) + 1 == 1) {
        g_requestedPeriod.store(timerResolution_);
        platform::timeBeginPeriod(timerResolution_);
    }
    g_lastHandle.store(handle());
    platform::setTraceNotifier(&traceNotifier);
}

NotifyWindow::~NotifyWindow() {
    stopPacing();
    if (g_windowCount.fetch_sub(1) - 1 < 1) {
        platform::timeEndPeriod(g_requestedPeriod.load());
    }
    destroy();
}

platform::WindowHandle NotifyWindow::lastHandle() {
    return g_lastHandle.load();
}

void NotifyWindow::startPacing(uint32_t periodMs) {
    stopPacing();
    if (periodMs == 0) {
        return;
    }
    // One millisecond short of the frame period, so a tick is never missed by rounding.
    const uint32_t period = periodMs > 1 ? periodMs - 1 : 1;
    const platform::WindowHandle self = handle();
    // A tick only matters while pictures are fetched: the others are not sent, so an idle
    // session costs its container's thread nothing. Killing the timer waits for a running
    // callback, and the engine outlives its window, so the flag is there while it is read.
    const std::atomic<int32_t>* fetching = &engine_.fetchPictures_;
    // The tick is sent, not posted: a busy container thread delays ticks instead of queueing them.
    pacingTimer_ = platform::timeSetEvent(
        period, timerResolution_,
        [self, fetching](uint32_t) {
            if (fetching->load() == 1) {
                platform::sendMessage(self, MsgTick, MsgTick, 0);
            }
        },
        platform::TimePeriodic);
}

void NotifyWindow::stopPacing() {
    if (pacingTimer_ != 0) {
        platform::timeKillEvent(pacingTimer_);
        pacingTimer_ = 0;
    }
}

void NotifyWindow::stopDuration() {
    if (durationTimer_ != 0) {
        platform::killTimer(handle(), durationTimer_);
        durationTimer_ = 0;
    }
}

platform::LResult NotifyWindow::handleMessage(uint32_t message, platform::WParam wParam,
                                              platform::LParam lParam) {
    switch (message) {
        case MsgNotice:
            engine_.onNotice(static_cast<int32_t>(static_cast<intptr_t>(wParam)), lParam);
            return 0;
        case MsgPicture:
            engine_.onPicture(wParam, lParam);
            return 0;
        case MsgPaceStart:
            startPacing(static_cast<uint32_t>(wParam));
            return 0;
        case MsgPaceStop:
            stopPacing();
            return 0;
        case MsgDurationStart:
            durationTimer_ =
                platform::setTimer(handle(), kDurationTimerId, static_cast<uint32_t>(wParam));
            return 0;
        case MsgDurationStop:
            stopDuration();
            return 0;
        case MsgOpenEnd:
            engine_.OnOpenSessionEnd(static_cast<int>(wParam), static_cast<uint32_t>(lParam));
            return 0;
        case MsgAviEnd:
            engine_.onAviEnd(static_cast<int16_t>(wParam & 0xFFFF));
            return 0;
        case MsgTick:
            engine_.onTick();
            return 0;
        case MsgTrace:
            engine_.onTrace(wParam);
            return 0;
        case platform::MsgTimer:
            if (durationTimer_ != 0 && wParam == durationTimer_) {
                stopDuration();  // one-shot: window timers repeat until killed
                engine_.onDurationTimer();
            }
            return defaultHandling(message, wParam, lParam);
        case platform::MsgClose:
            stopPacing();
            stopDuration();
            return defaultHandling(message, wParam, lParam);
        default:
            return defaultHandling(message, wParam, lParam);
    }
}

}  // namespace tespview::engine
