// The message loop of one thread: delivers sent, posted and timer messages to its windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tespview::platform {

namespace detail {
class ThreadQueue;
}

// Binds to the thread that constructs it; pump and runUntil are called on that thread (also
// from inside a handler, which nests the loop), quit from any thread. Several MessageLoop
// objects on one thread share its queue.
class MessageLoop {
  public:
    MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;
    ~MessageLoop();

    // Handles messages as they arrive until the timeout has passed; a timeout of 0 handles
    // what is already due and returns. False when quit() ended it early.
    bool pump(std::chrono::milliseconds timeout);

    // Handles messages until done() holds (checked first and after each message) or the
    // timeout passes. True when done() held, false on time-out or quit().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // Waits up to firstWait for a message (negative: until one comes; zero: no wait), then
    // handles every message already pending, at most limit of them, without waiting again.
    // Returns the number handled.
    int pumpPending(std::chrono::milliseconds firstWait, int limit = 4096);

    // A descriptor that is readable while this thread has a message to handle, for a host
    // that waits in a loop of its own (poll, epoll, an event library) and then calls
    // pumpPending with no wait. -1 when the system cannot make one. Valid for the thread's
    // life; never close it.
    int messageFd();

    // Makes the pump or runUntil running on the loop's thread return; when none runs, the
    // next one returns at once. Callable from any thread.
    void quit();

    struct Pending {
        size_t sent;
        size_t posted;
    };
    // Messages waiting in the queue, without handling any.
    Pending pending() const;
    // Waits, handling nothing, until ready(pending()) holds or the timeout passes.
    bool waitPending(const std::function<bool(const Pending&)>& ready,
                     std::chrono::milliseconds timeout) const;

  private:
    std::shared_ptr<detail::ThreadQueue> queue_;
};

}  // namespace tespview::platform
