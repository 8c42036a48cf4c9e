// Runs the calling thread's message queue for a while, until a condition, or until quit.
#include "platform/MessageLoop.h"

#include "platform/MessageQueue.h"

namespace tespview::platform {

using detail::SteadyClock;
using Step = detail::ThreadQueue::Step;

// Shares ownership of the calling thread's queue, so the loop must be constructed on the thread
// whose messages it handles.
MessageLoop::MessageLoop() : queue_(detail::ThreadQueue::current()) {}

MessageLoop::~MessageLoop() = default;

bool MessageLoop::pump(std::chrono::milliseconds timeout) {
    // Fixed once, so a steady stream of messages does not push the deadline back.
    auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        switch (queue_->dispatchOne(deadline)) {
            case Step::Handled:
                break;
            case Step::TimedOut:
                return true;
            case Step::Quit:
                return false;
        }
    }
}

bool MessageLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = SteadyClock::now() + timeout;
    if (done()) {
        return true;
    }
    for (;;) {
        switch (queue_->dispatchOne(deadline)) {
            case Step::Handled:
                if (done()) {
                    return true;
                }
                break;
            case Step::TimedOut:
                // Asked once more, since the condition may have come true during the wait without
                // a message being handled here.
                return done();
            case Step::Quit:
                return false;
        }
    }
}

int MessageLoop::pumpPending(std::chrono::milliseconds firstWait, int limit) {
    int handled = 0;
    // The first wait; without a limit it is renewed until something arrives.
    for (;;) {
        // A negative wait becomes 24-hour slices; when one runs out, the loop starts another.
        auto wait =
            firstWait.count() < 0 ? std::chrono::milliseconds(std::chrono::hours(24)) : firstWait;
        Step step = queue_->dispatchOne(SteadyClock::now() + wait);
        if (step == Step::Handled) {
            ++handled;
            break;
        }
        // Quit ends even an unlimited wait, while a time-out does so only if the caller set a
        // limit. Nothing has been handled yet, so the result is 0.
        if (step == Step::Quit || firstWait.count() >= 0) {
            return handled;
        }
    }
    while (handled < limit) {
        // A deadline of now takes what is due without waiting. With three messages pending and a
        // limit of 2, the first wait handles one, this loop one more, and the third stays queued.
        if (queue_->dispatchOne(SteadyClock::now()) != Step::Handled) {
            break;
        }
        ++handled;
    }
    return handled;
}

int MessageLoop::messageFd() {
    // The descriptor belongs to the queue, which is why callers must not close it.
    return queue_->signalDescriptor();
}

void MessageLoop::quit() {
    queue_->requestQuit();
}

MessageLoop::Pending MessageLoop::pending() const {
    return {queue_->sentCount(), queue_->postedCount()};
}

bool MessageLoop::waitPending(const std::function<bool(const Pending&)>& ready,
                              std::chrono::milliseconds timeout) const {
    // The queue supplies both counts to the callback, which packs them into a Pending for ready;
    // the timeout becomes an absolute deadline.
    return queue_->waitPending(
        [&](size_t sent, size_t posted) {
            return ready(Pending{sent, posted});
        },
        SteadyClock::now() + timeout);
}

}  // namespace tespview::platform
