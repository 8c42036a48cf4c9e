// The timer thread: deadlines on a fixed grid from each timer's start, callbacks one at a time.
#include "platform/MultimediaTimer.h"

#include <set>
#include <system_error>
#include <vector>

#include "platform/MessageQueue.h"

namespace tespview::platform {

namespace {

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1000000;

}  // namespace

MultimediaTimer::MultimediaTimer(std::function<Clock::time_point()> manualClock)
    : manualClock_(std::move(manualClock)) {}

// Sends are released before the join: a callback blocked in one could not return, and the join
// would wait for it.
MultimediaTimer::~MultimediaTimer() {
    std::vector<std::shared_ptr<detail::SendReleaser>> releasers;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
        for (auto& [id, timer] : timers_) {
            releasers.push_back(timer.releaser);
        }
        // A one-shot timer in its callback has already left timers_, so its releaser is found only
        // here. For a periodic timer the same releaser may be listed twice, and the second release
        // finds nothing to do.
        if (runningReleaser_) {
            releasers.push_back(runningReleaser_);
        }
        timers_.clear();
    }
    for (const auto& r : releasers) {
        r->releaseAll();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

MultimediaTimer& MultimediaTimer::process() {
    detail::ensureWindowTable();
    static MultimediaTimer timer;
    return timer;
}

MultimediaTimer::Clock::time_point MultimediaTimer::now() const {
    return manualClock_ ? manualClock_() : Clock::now();
}

uint32_t MultimediaTimer::setEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback,
                                   uint32_t flags) {
    // The resolution has only an upper bound, so 0 is accepted.
    if (delayMs < kPeriodMin || delayMs > kPeriodMax || resolutionMs > kPeriodMax || !callback) {
        return 0;
    }
    uint32_t id;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (stop_) {
            return 0;
        }
        // The thread starts with the first event. Its run() blocks on mutex_ until the timer below
        // is in the map. If the thread cannot start, nothing has been registered yet.
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return 0;
            }
        }
        // Skips 0, which means failure, and ids in use after a wrap-around. A running one-shot is
        // no longer in timers_, so its id is tested apart; reusing it would leave killEvent unable
        // to tell the two timers apart.
        do {
            ++nextId_;
        } while (nextId_ == 0 || timers_.contains(nextId_) || nextId_ == running_);
        id = nextId_;
        Timer t;
        t.start = now();
        t.period = std::chrono::milliseconds(delayMs);
        t.due = t.start + t.period;
        t.periodic = (flags & TimePeriodic) != 0;
        // Shared so that run() can hold its own reference: a timer killed during its callback
        // loses its map entry while the function is still executing.
        t.callback = std::make_shared<TimerCallback>(std::move(callback));
        t.releaser = std::make_shared<detail::SendReleaser>();
        timers_.emplace(id, std::move(t));
    }
    wake_.notify_all();
    return id;
}

uint32_t MultimediaTimer::killEvent(uint32_t id) {
    std::shared_ptr<detail::SendReleaser> releaser;
    std::unique_lock<std::mutex> g(mutex_);
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        releaser = it->second.releaser;
        timers_.erase(it);
    } else if (id != 0 && running_ == id) {
        releaser = runningReleaser_;  // a one-shot timer in its callback
    } else {
        return TimerInvalidParam;
    }
    // The order matters. The callback may be stuck in a send that only this release can end, and
    // it needs mutex_ to report its end, so waiting first or keeping the lock would deadlock.
    g.unlock();
    releaser->releaseAll();
    wake_.notify_all();
    g.lock();
    // A callback that kills its own timer must not wait here, as it would be waiting for itself to
    // return.
    if (thread_.get_id() != std::this_thread::get_id()) {
        // The timer has left the map and cannot fire again, so once running_ differs from id its
        // callback is over.
        callbackDone_.wait(g, [&] { return running_ != id; });
    }
    return TimerNoError;
}

void MultimediaTimer::clockAdvanced() {
    { std::lock_guard<std::mutex> g(mutex_); }
    wake_.notify_all();
}

// Holds mutex_ except while waiting and during a callback. Each pass picks the earliest timer
// afresh, because timers may have come or gone in either gap.
void MultimediaTimer::run() {
    std::unique_lock<std::mutex> g(mutex_);
    while (!stop_) {
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (next == timers_.end() || it->second.due < next->second.due) {
                next = it;
            }
        }
        if (next == timers_.end()) {
            wake_.wait(g);
            continue;
        }
        auto fired = now();
        const Clock::time_point due = next->second.due;  // the node may go while we wait
        if (due > fired) {
            // A manual clock is unrelated to real time, so no timeout would fit. The thread sleeps
            // until clockAdvanced() or a change to the timers wakes it.
            if (manualClock_) {
                wake_.wait(g);
            } else {
                wake_.wait_until(g, due);
            }
            continue;
        }
        uint32_t id = next->first;
        Timer& t = next->second;
        // Copied along with the releaser before the entry can vanish, either in the erase below or
        // through a killEvent during the callback.
        auto callback = t.callback;
        runningReleaser_ = t.releaser;
        // With start 0 and period 10, a tick fired at 34 gives 34 / 10 = 3, so the next is due at
        // 40. The ticks for 10, 20 and 30 that had not yet run are covered by this one.
        if (t.periodic) {
            // The first grid point after this tick: missed ticks collapse into this one.
            t.due = t.start + ((fired - t.start) / t.period + 1) * t.period;
        } else {
            timers_.erase(next);
        }
        // Set before the unlock, so killEvent finds a one-shot either in timers_ or as the running
        // id, with no gap between.
        running_ = id;
        g.unlock();
        // Lets code that sends from inside the callback find the releaser through
        // currentReleaser(). The pointer stays valid because runningReleaser_ owns it until after
        // the callback.
        detail::setCurrentReleaser(runningReleaser_.get());
        (*callback)(id);
        detail::setCurrentReleaser(nullptr);
        g.lock();
        running_ = 0;
        runningReleaser_.reset();
        callbackDone_.notify_all();
    }
}

namespace {

// A multiset, since the same period may be requested several times and each request needs its own
// end.
std::mutex periodsMutex;
std::multiset<uint32_t>& periods() {
    static std::multiset<uint32_t> p;
    return p;
}

}  // namespace

uint32_t timeGetDevCaps(TimeCaps* caps) {
    if (caps == nullptr) {
        return TimerInvalidParam;
    }
    caps->periodMin = kPeriodMin;
    caps->periodMax = kPeriodMax;
    return TimerNoError;
}

uint32_t timeBeginPeriod(uint32_t periodMs) {
    if (periodMs < kPeriodMin || periodMs > kPeriodMax) {
        return TimerNoCanDo;
    }
    std::lock_guard<std::mutex> g(periodsMutex);
    periods().insert(periodMs);
    return TimerNoError;
}

uint32_t timeEndPeriod(uint32_t periodMs) {
    std::lock_guard<std::mutex> g(periodsMutex);
    auto it = periods().find(periodMs);
    if (it == periods().end()) {
        return TimerNoCanDo;
    }
    // Erasing by iterator removes a single request; erasing by value would drop all requests for
    // that period.
    periods().erase(it);
    return TimerNoError;
}

uint32_t timeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TimerCallback callback,
                      uint32_t flags) {
    return MultimediaTimer::process().setEvent(delayMs, resolutionMs, std::move(callback), flags);
}

uint32_t timeKillEvent(uint32_t id) {
    return MultimediaTimer::process().killEvent(id);
}

}  // namespace tespview::platform
