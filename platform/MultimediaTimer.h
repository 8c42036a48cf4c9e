// Periodic and one-shot timers served by one timer thread, on absolute steady-clock deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tespview::platform {

namespace detail {
class SendReleaser;
}

// Results of the timer functions.
inline constexpr uint32_t TimerNoError = 0;
inline constexpr uint32_t TimerInvalidParam = 11;
inline constexpr uint32_t TimerNoCanDo = 97;

// Flags of timeSetEvent.
inline constexpr uint32_t TimeOneShot = 0;
inline constexpr uint32_t TimePeriodic = 1;

struct TimeCaps {
    uint32_t periodMin;  // ms
    uint32_t periodMax;  // ms
};

// Called on the timer thread with the timer's id.
using TimerCallback = std::function<void(uint32_t timerId)>;

// The timer thread. Tick k of a periodic timer falls due at start + k × period: a slow
// callback delays the next tick but never shifts the ticks after it, and ticks missed while a
// callback ran are delivered as one. A message sent from a callback is released when the timer
// is killed. The process uses one instance (process()); tests may make their own on a
// hand-driven clock.
class MultimediaTimer {
  public:
    using Clock = std::chrono::steady_clock;

    // A null manualClock uses the steady clock. With a manual clock the thread waits for
    // clockAdvanced() instead of a deadline.
    explicit MultimediaTimer(std::function<Clock::time_point()> manualClock = {});
    MultimediaTimer(const MultimediaTimer&) = delete;
    MultimediaTimer& operator=(const MultimediaTimer&) = delete;
    // Kills every timer and joins the thread.
    ~MultimediaTimer();

    static MultimediaTimer& process();

    // Returns the new timer's id (never 0), or 0 for a delay outside the device's range, a
    // resolution above its maximum or an empty callback. The steady clock is precise enough
    // for any resolution, so the resolution is only checked.
    uint32_t setEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback,
                      uint32_t flags);
    // Stops the timer and releases sends made from its callback. Unless called from the timer
    // thread, returns only after a callback in progress has returned. TimerInvalidParam for
    // an unknown id.
    uint32_t killEvent(uint32_t id);
    // Wakes the thread after a manual clock moved.
    void clockAdvanced();

  private:
    struct Timer {
        Clock::time_point start;
        Clock::duration period;
        Clock::time_point due;
        bool periodic;
        std::shared_ptr<TimerCallback> callback;
        std::shared_ptr<detail::SendReleaser> releaser;
    };

    Clock::time_point now() const;
    void run();

    std::function<Clock::time_point()> manualClock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable callbackDone_;
    std::map<uint32_t, Timer> timers_;
    uint32_t nextId_ = 0;
    uint32_t running_ = 0;  // id whose callback runs now
    std::shared_ptr<detail::SendReleaser> runningReleaser_;
    bool stop_ = false;
    std::thread thread_;
};

uint32_t timeGetDevCaps(TimeCaps* caps);
// Requests and releases a timer resolution; every timeBeginPeriod needs a timeEndPeriod with
// the same period. TimerNoCanDo for a period outside the device's range or an unmatched end.
uint32_t timeBeginPeriod(uint32_t periodMs);
uint32_t timeEndPeriod(uint32_t periodMs);
// The process's timer thread: see MultimediaTimer::setEvent and killEvent.
uint32_t timeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback,
                      uint32_t flags);
uint32_t timeKillEvent(uint32_t id);

}  // namespace tespview::platform
