// Re-entrant lock standing in for the platform's critical section.
#pragma once

#include <mutex>

namespace tespview::platform {

class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    // BasicLockable spelling, so std::lock_guard and std::unique_lock work.
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

using Lock = std::lock_guard<CriticalSection>;

}  // namespace tespview::platform
