/*
 * Blocks threads on a flag that signal sets and reset clears, with each access under one mutex; an
 * auto-reset wait also clears it before returning.
 */
#include "platform/Event.h"

#include <chrono>

namespace tespview::platform {

void Event::signal() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        signalled_ = true;
    }
    if (manual_) {
        cv_.notify_all();
    } else {
        cv_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> g(mutex_);
    signalled_ = false;
}

bool Event::isSignalled() const {
    std::lock_guard<std::mutex> g(mutex_);
    return signalled_;
}

void Event::wait() {
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait(g, [this] { return signalled_; });
    // The lock that saw the flag set is still held, so one signal releases one auto-reset waiter;
    // two signals before a wait count as one.
    if (!manual_) {
        signalled_ = false;
    }
}

bool Event::waitFor(long timeoutMs) {
    std::unique_lock<std::mutex> g(mutex_);
    if (timeoutMs < 0) {
        timeoutMs = 0;
    }
    if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return false;
    }
    if (!manual_) {
        signalled_ = false;
    }
    return true;
}

}  // namespace tespview::platform
