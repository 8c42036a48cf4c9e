// Internal: the per-thread queue behind windows, message loops and sent messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Window.h"

namespace tespview::platform::detail {

using SteadyClock = std::chrono::steady_clock;

struct Delivery {
    // Calls the live window's handler on the calling thread; *found false when there is none.
    static LResult deliver(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam,
                           bool* found);
};

// Makes sure the window table exists: objects made after it are destroyed before it at exit,
// so a timer thread still sending then finds it intact.
void ensureWindowTable();

class ThreadQueue;

// One cross-thread send: queued on the window's thread, waited for by the sender.
struct SentMessage {
    enum State { Pending, Running, Done, Released };

    WindowHandle handle = 0;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    std::atomic<int> state{Pending};
    LResult result = 0;                   // valid once state is Done
    std::shared_ptr<ThreadQueue> sender;  // woken when the state becomes Done or Released
};

// Wakes the sender of a send that has not completed, with result 0.
void releaseSent(const std::shared_ptr<SentMessage>& sent);

// Sends made inside a timer's callback register here, so killing the timer releases them.
class SendReleaser {
  public:
    // False when already released: the send must not wait.
    bool add(const std::shared_ptr<SentMessage>& sent);
    void remove(const std::shared_ptr<SentMessage>& sent);
    // Releases every registered send and every later one.
    void releaseAll();

  private:
    std::mutex mutex_;
    bool released_ = false;
    std::vector<std::shared_ptr<SentMessage>> waiting_;
};

// The releaser of the timer callback running on this thread, or null.
SendReleaser* currentReleaser();
void setCurrentReleaser(SendReleaser* releaser);

class ThreadQueue {
  public:
    // The calling thread's queue, made on first use.
    static std::shared_ptr<ThreadQueue> current();
    // The calling thread's queue when it has one.
    static ThreadQueue* currentIfAny();

    void post(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam);
    void pushSent(std::shared_ptr<SentMessage> sent);
    // Waits until a send made by this thread completes or is released, handling the sends
    // that other threads make to this thread meanwhile.
    void waitSent(const SentMessage& sent);
    // Wakes this thread if it waits for one of its sends.
    void notifySender();

    enum class Step { Handled, TimedOut, Quit };
    // Handles one message, waiting for one until the deadline.
    Step dispatchOne(SteadyClock::time_point deadline);
    void requestQuit();

    uintptr_t setTimer(WindowHandle handle, uintptr_t id, uint32_t periodMs);
    bool killTimer(WindowHandle handle, uintptr_t id);
    // Drops everything queued for the window, its timers, and releases sends waiting for it.
    void forgetWindow(WindowHandle handle);

    size_t sentCount() const;
    size_t postedCount() const;

    // A descriptor readable while this queue has a message to handle (sent, posted, quit, or
    // a due timer), made on first request; -1 when the system refuses one. Owned by the queue.
    int signalDescriptor();
    ~ThreadQueue();
    // Waits, handling nothing, until ready(sent count, posted count) holds or the deadline.
    bool waitPending(const std::function<bool(size_t, size_t)>& ready,
                     SteadyClock::time_point deadline);

  private:
    struct Posted {
        WindowHandle handle;
        uint32_t message;
        WParam wParam;
        LParam lParam;
    };
    struct Timer {
        WindowHandle handle;
        uintptr_t id;
        SteadyClock::duration period;
        SteadyClock::time_point due;
    };

    void runSent(const std::shared_ptr<SentMessage>& sent);
    // Arms the descriptor for what the queue now holds; called with mutex_ held.
    void refreshSignalLocked();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::deque<Posted> posted_;
    std::vector<Timer> timers_;
    bool quit_ = false;
    int signalFd_ = -1;  // timerfd on the steady clock; expired while something is due
};

}  // namespace tespview::platform::detail
