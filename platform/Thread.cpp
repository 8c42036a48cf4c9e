/*
 * Runs a body on its own thread behind a gate: run() waits there until resume() opens it or the
 * destructor cancels a thread that was not resumed. Both flags change under the gate mutex, so the
 * wake-up cannot be missed.
 */
#include "platform/Thread.h"

#include <system_error>

namespace tespview::platform {

Thread::Thread(Key, std::function<void()> body) : body_(std::move(body)) {}

std::unique_ptr<Thread> Thread::create(std::function<void()> body) {
    auto t = std::make_unique<Thread>(Key{}, std::move(body));
    try {
        t->thread_ = std::thread([p = t.get()] { p->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return t;
}

void Thread::run() {
    bool cancelled;
    {
        std::unique_lock<std::mutex> g(gateMutex_);
        gate_.wait(g, [this] { return started_ || cancelled_; });
        cancelled = cancelled_;
    }
    if (!cancelled) {
        body_();
    }
    ended_.store(true);
}

void Thread::resume() {
    {
        std::lock_guard<std::mutex> g(gateMutex_);
        started_ = true;
    }
    gate_.notify_one();
}

void Thread::join() {
    // A thread cannot wait for itself, so a call from inside the body returns at once. Before
    // resume() the caller would wait at the closed gate.
    if (thread_.joinable() && !isCurrent()) {
        thread_.join();
    }
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> g(gateMutex_);
        if (!started_) {
            cancelled_ = true;
        }
    }
    gate_.notify_one();
    if (thread_.joinable()) {
        if (isCurrent()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

}  // namespace tespview::platform
