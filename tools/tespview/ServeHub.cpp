// The web viewer's shared picture, event list and task queue.
#include "ServeHub.h"

#include <cstdio>
#include <exception>

namespace tespview::tool::serve {

// Passes data between threads, with one mutex in each object. Publishers put in a shared,
// immutable text and wake the readers, who leave with shared pointers, so no text is copied under
// the lock. Closing a store is final: later publishes are dropped and both waiting calls return
// empty at once. The task queue runs the other way, gathering callables from other threads and
// draining them in one window message on the window's own thread.
void WaitableStore::close() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool WaitableStore::closed() const {
    std::lock_guard<std::mutex> g(mutex_);
    return closed_;
}

void PictureHub::publish(std::string jpeg) {
    // The text goes into its shared holder before the lock is taken, which keeps that allocation
    // out of the readers' way.
    auto shared = std::make_shared<const std::string>(std::move(jpeg));
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_)
            return;
        newest_.jpeg = std::move(shared);
        newest_.sequence++;
    }
    cv_.notify_all();
}

PictureHub::Picture PictureHub::newest() const {
    std::lock_guard<std::mutex> g(mutex_);
    return newest_;
}

PictureHub::Picture PictureHub::waitNewer(uint64_t sequence,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mutex_);
    // The condition is tested under the lock before sleeping, so a picture published between two
    // calls is not missed. Closing wins over a newer picture.
    if (!cv_.wait_for(g, timeout, [&] { return closed_ || newest_.sequence > sequence; }) ||
        closed_)
        return {};
    return newest_;
}

void EventHub::publish(std::string json) {
    auto shared = std::make_shared<const std::string>(std::move(json));
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_)
            return;
        events_.push_back(std::move(shared));
        if (events_.size() > kKept)
            events_.pop_front();
        last_++;
    }
    cv_.notify_all();
}

uint64_t EventHub::lastSequence() const {
    std::lock_guard<std::mutex> g(mutex_);
    return last_;
}

std::vector<std::shared_ptr<const std::string>> EventHub::after(uint64_t& sequence,
                                                                std::chrono::milliseconds timeout,
                                                                uint64_t& skipped) const {
    skipped = 0;
    std::unique_lock<std::mutex> g(mutex_);
    if (!cv_.wait_for(g, timeout, [&] { return closed_ || last_ > sequence; }) || closed_)
        return {};
    const uint64_t first = last_ - events_.size() + 1;  // sequence of events_.front()
    // With last_ at 600 and 512 events kept, first is 600 - 512 + 1 = 89. A reader at 50 has lost
    // 51 to 88, so skipped is 89 - 50 - 1 = 38, and sequence moves to 88 to make the copy start at
    // the front.
    if (sequence + 1 < first) {
        skipped = first - sequence - 1;
        sequence = first - 1;
    }
    std::vector<std::shared_ptr<const std::string>> out(
        events_.begin() + static_cast<std::ptrdiff_t>(sequence + 1 - first), events_.end());
    sequence = last_;
    return out;
}

MainQueue::~MainQueue() {
    close();
    destroy();
}

bool MainQueue::post(std::function<void()> run, std::function<void()> cancel) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (closed_)
            return false;
        tasks_.push_back(Task{std::move(run), std::move(cancel)});
        // One message serves every task queued until handleMessage clears posted_, so only the
        // task that finds the flag unset posts one.
        wake = !posted_;
        posted_ = true;
    }
    if (wake && !platform::postMessage(handle(), kMsgRun, 0, 0)) {
        // The window is gone: nothing will run what was queued.
        close();
        return false;
    }
    return true;
}

void MainQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> g(mutex_);
        closed_ = true;
        // Taken out under the lock but cancelled without it, so a cancel callback may itself call
        // post() and just gets false.
        dropped.swap(tasks_);
    }
    for (Task& t : dropped) {
        if (t.cancel)
            t.cancel();
    }
}

platform::LResult MainQueue::handleMessage(uint32_t message, platform::WParam wParam,
                                           platform::LParam lParam) {
    if (message != kMsgRun)
        return Window::handleMessage(message, wParam, lParam);
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> g(mutex_);
        batch.swap(tasks_);
        // Cleared in the same locked step as the swap: a task posted while the batch runs then
        // sends a message of its own instead of being left in the queue.
        posted_ = false;
    }
    for (Task& t : batch) {
        try {
            t.run();
        } catch (const std::exception& e) {
            // A task that fails must not take the control's thread down with it.
            std::fprintf(stderr, "tespview serve: a request failed: %s\n", e.what());
            // Releases a caller blocked in call(), who would otherwise wait out the whole timeout.
            if (t.cancel)
                t.cancel();
        }
    }
    return 0;
}

}  // namespace tespview::tool::serve
