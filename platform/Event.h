// Manual-reset or auto-reset event over a mutex and a condition variable.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tespview::platform {

class Event {
public:
    enum class Reset { Manual, Auto };

    Event(Reset reset, bool signalled) : manual_(reset == Reset::Manual), signalled_(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    bool isSignalled() const;

    // Waits until signalled; an auto-reset event is reset by the wait it releases.
    void wait();
    // Waits at most timeoutMs milliseconds; false when the time ran out.
    bool waitFor(long timeoutMs);

private:
    const bool manual_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

}  // namespace tespview::platform
