// Worker thread created suspended, resumed, joined without a time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tespview::platform {

class Thread {
public:
    // Creates the thread suspended: the body runs only after resume().
    // Returns null when the system refuses a new thread.
    static std::unique_ptr<Thread> create(std::function<void()> body);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Joins the thread; a thread never resumed ends without running its body.
    ~Thread();

    void resume();
    // Waits without a time-out until the body has returned.
    void join();
    bool hasEnded() const { return ended_.load(); }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct Key {};

public:
    Thread(Key, std::function<void()> body);

private:
    void run();

    std::function<void()> body_;
    std::mutex gateMutex_;
    std::condition_variable gate_;
    bool started_ = false;
    bool cancelled_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace tespview::platform
