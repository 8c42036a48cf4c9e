// The per-thread message queue: sent messages first, then posted ones, then due timers.
#include "platform/MessageQueue.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

namespace tespview::platform::detail {

namespace {

// Held by shared_ptr because a SentMessage keeps its sender's queue in one too: a receiver can
// still call notifySender() on it after the sending thread has ended.
thread_local std::shared_ptr<ThreadQueue> threadQueue;
thread_local SendReleaser* threadReleaser = nullptr;

// Running does not count, since the handler may still be at work. The acquire load pairs with the
// exchange to Done in runSent, so a sender that sees Done also sees the result written before it.
bool finished(const SentMessage& sent) {
    int s = sent.state.load(std::memory_order_acquire);
    return s == SentMessage::Done || s == SentMessage::Released;
}

}  // namespace

// Tries Pending first, then Running, in the order the states advance. If runSent claims the
// message between the two exchanges, the second one still catches it. Releasing a Running message
// does not stop its handler: the sender merely stops waiting, and runSent's last exchange then
// fails.
void releaseSent(const std::shared_ptr<SentMessage>& sent) {
    int expected = SentMessage::Pending;
    if (!sent->state.compare_exchange_strong(expected, SentMessage::Released)) {
        expected = SentMessage::Running;
        if (!sent->state.compare_exchange_strong(expected, SentMessage::Released)) {
            return;  // already done or released
        }
    }
    // Reached only by the call that made the change to Released, so a second release of the same
    // message wakes nobody.
    if (sent->sender) {
        sent->sender->notifySender();
    }
}

bool SendReleaser::add(const std::shared_ptr<SentMessage>& sent) {
    std::lock_guard<std::mutex> g(mutex_);
    if (released_) {
        return false;
    }
    waiting_.push_back(sent);
    return true;
}

void SendReleaser::remove(const std::shared_ptr<SentMessage>& sent) {
    std::lock_guard<std::mutex> g(mutex_);
    // Finds nothing to erase once releaseAll() has taken the list, which is harmless.
    std::erase(waiting_, sent);
}

void SendReleaser::releaseAll() {
    std::vector<std::shared_ptr<SentMessage>> waiting;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The flag and the swap share one lock hold, so a concurrent add() either gets into the
        // list taken here or sees released_ and returns false. No send can slip between the two.
        released_ = true;
        waiting.swap(waiting_);
    }
    // Done without mutex_, because releaseSent() goes on to lock the sender's queue, and the two
    // locks are thus not nested.
    for (const auto& sent : waiting) {
        releaseSent(sent);
    }
}

SendReleaser* currentReleaser() {
    return threadReleaser;
}
void setCurrentReleaser(SendReleaser* releaser) {
    threadReleaser = releaser;
}

std::shared_ptr<ThreadQueue> ThreadQueue::current() {
    if (!threadQueue) {
        threadQueue = std::make_shared<ThreadQueue>();
    }
    return threadQueue;
}

ThreadQueue* ThreadQueue::currentIfAny() {
    return threadQueue.get();
}

void ThreadQueue::post(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        posted_.push_back({handle, message, wParam, lParam});
        // Must follow the push under the same lock, so that the descriptor matches what the queue
        // holds. The condition variable serves threads blocked in this class, the descriptor those
        // that poll.
        refreshSignalLocked();
    }
    cv_.notify_all();
}

void ThreadQueue::pushSent(std::shared_ptr<SentMessage> sent) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        sent_.push_back(std::move(sent));
        refreshSignalLocked();
    }
    cv_.notify_all();
}

void ThreadQueue::notifySender() {
    // Taking the lock orders the state change before the waiter's check.
    { std::lock_guard<std::mutex> g(mutex_); }
    cv_.notify_all();
}

// Call without mutex_ held: the handler runs in here and may post, send or set timers on this same
// queue, and the mutex is not recursive.
void ThreadQueue::runSent(const std::shared_ptr<SentMessage>& sent) {
    int expected = SentMessage::Pending;
    if (!sent->state.compare_exchange_strong(expected, SentMessage::Running)) {
        return;  // released before its turn
    }
    bool found = false;
    LResult result =
        Delivery::deliver(sent->handle, sent->message, sent->wParam, sent->lParam, &found);
    // Without a window there is no result to give, so the send is released and its sender wakes to
    // the initial result 0 instead of waiting on.
    if (!found) {
        releaseSent(sent);
        return;
    }
    sent->result = result;
    // The result must be stored before this exchange, which publishes it to finished(). If the
    // send was released while its handler ran, the state is no longer Running, the exchange fails
    // and the sender is not woken again.
    expected = SentMessage::Running;
    if (sent->state.compare_exchange_strong(expected, SentMessage::Done,
                                            std::memory_order_acq_rel) &&
        sent->sender) {
        sent->sender->notifySender();
    }
}

// Runs on the sender's own queue. Handling incoming sends here is what lets two threads send to
// each other: if A waits for B and B's handler sends to A, A answers it in this loop and B can go
// on. Posted messages, timers and a quit request stay for dispatchOne().
void ThreadQueue::waitSent(const SentMessage& sent) {
    std::unique_lock<std::mutex> g(mutex_);
    while (!finished(sent)) {
        if (!sent_.empty()) {
            auto incoming = std::move(sent_.front());
            sent_.pop_front();
            refreshSignalLocked();
            // The lock is dropped for the handler, so the awaited send may complete meanwhile with
            // no one waiting on cv_. Hence the loop checks finished() again before it sleeps.
            g.unlock();
            runSent(incoming);
            g.lock();
            continue;
        }
        cv_.wait(g);
    }
}

// Handles at most one item per call, in the order quit, sent, posted, timer. A steady stream of
// posted messages therefore holds timers back.
ThreadQueue::Step ThreadQueue::dispatchOne(SteadyClock::time_point deadline) {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        // Quit overtakes whatever is queued, and the rest stays in place. Clearing the flag makes
        // one request end one loop, so a later call dispatches normally again.
        if (quit_) {
            quit_ = false;
            refreshSignalLocked();
            return Step::Quit;
        }
        if (!sent_.empty()) {
            auto sent = std::move(sent_.front());
            sent_.pop_front();
            refreshSignalLocked();
            g.unlock();
            runSent(sent);
            return Step::Handled;
        }
        if (!posted_.empty()) {
            Posted p = posted_.front();
            posted_.pop_front();
            refreshSignalLocked();
            g.unlock();
            bool found = false;
            Delivery::deliver(p.handle, p.message, p.wParam, p.lParam, &found);
            return Step::Handled;
        }
        auto now = SteadyClock::now();
        // The loop below finds two things at once: the timer longest overdue, and the earliest
        // moment worth waking for, which is the deadline or a timer's due time.
        auto next = deadline;
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due <= now && (due == timers_.end() || it->due < due->due)) {
                due = it;
            }
            next = std::min(next, it->due);
        }
        if (due != timers_.end()) {
            // One late delivery stands for every period missed meanwhile.
            due->due += due->period;
            // With period 10 and due 100, a delivery at 105 moves due to 110 and keeps the rhythm.
            // A delivery at 125 finds 110 already past, so the next one is set to 135, counted
            // from now.
            if (due->due <= now) {
                due->due = now + due->period;
            }
            // Copied before unlocking, because the handler may set or kill timers and so
            // invalidate the iterator.
            WindowHandle handle = due->handle;
            uintptr_t id = due->id;
            refreshSignalLocked();
            g.unlock();
            bool found = false;
            Delivery::deliver(handle, MsgTimer, id, 0, &found);
            return Step::Handled;
        }
        // Tested after the queues, so a deadline already past still handles one item that is
        // ready; it serves as a poll.
        if (now >= deadline) {
            return Step::TimedOut;
        }
        cv_.wait_until(g, next);
    }
}

void ThreadQueue::requestQuit() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        quit_ = true;
        refreshSignalLocked();
    }
    cv_.notify_all();
}

uintptr_t ThreadQueue::setTimer(WindowHandle handle, uintptr_t id, uint32_t periodMs) {
    // A period of 0 becomes 1 ms; otherwise the due time would not advance and the timer would be
    // due on every pass.
    auto period = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::milliseconds(std::max<uint32_t>(periodMs, 1)));
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto due = SteadyClock::now() + period;
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.handle == handle && t.id == id; });
        // The same window and id restart the existing timer with a full new period rather than
        // adding a second one.
        if (it != timers_.end()) {
            it->period = period;
            it->due = due;
        } else {
            timers_.push_back({handle, id, period, due});
        }
        refreshSignalLocked();
    }
    // A dispatchOne() already asleep computed its wake-up time without this timer and must work it
    // out again.
    cv_.notify_all();
    return id;
}

// Wakes nobody: a waiter that still wakes for the removed timer finds nothing due and sleeps
// again.
bool ThreadQueue::killTimer(WindowHandle handle, uintptr_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    bool killed = std::erase_if(timers_, [&](const Timer& t) {
                      return t.handle == handle && t.id == id;
                  }) > 0;
    refreshSignalLocked();
    return killed;
}

void ThreadQueue::forgetWindow(WindowHandle handle) {
    // Collected here and released after unlocking, since releaseSent() locks the sender's queue.
    std::vector<std::shared_ptr<SentMessage>> released;
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::erase_if(posted_, [&](const Posted& p) { return p.handle == handle; });
        std::erase_if(timers_, [&](const Timer& t) { return t.handle == handle; });
        for (auto it = sent_.begin(); it != sent_.end();) {
            if ((*it)->handle == handle) {
                released.push_back(std::move(*it));
                it = sent_.erase(it);
            } else {
                ++it;
            }
        }
        refreshSignalLocked();
    }
    for (const auto& sent : released) {
        releaseSent(sent);
    }
}

ThreadQueue::~ThreadQueue() {
    if (signalFd_ >= 0) {
        ::close(signalFd_);
    }
}

int ThreadQueue::signalDescriptor() {
    std::lock_guard<std::mutex> g(mutex_);
    if (signalFd_ < 0) {
        signalFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        // Arms the new descriptor for what was queued before it existed. If creation failed this
        // does nothing, and the next call tries again.
        refreshSignalLocked();
    }
    return signalFd_;
}

// One timerfd stands for everything: armed at a time long past it is readable at once, which
// a new message asks for; otherwise it expires when the next timer falls due. Setting it
// clears an earlier expiry, so it reads as idle once the queue is.
void ThreadQueue::refreshSignalLocked() {
    if (signalFd_ < 0) {
        return;
    }
    // An all-zero it_value disarms a timerfd, which is the idle state. That is why the immediate
    // case below uses 1 ns and a due time of zero or less is raised to 1.
    itimerspec spec{};
    if (quit_ || !sent_.empty() || !posted_.empty()) {
        spec.it_value.tv_nsec = 1;
    } else if (!timers_.empty()) {
        auto next =
            std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
                return a.due < b.due;
            })->due;
        auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count();
        if (ns <= 0) {
            ns = 1;
        }
        // For example, 2500000000 ns becomes 2 s and 500000000 ns, as tv_nsec must stay below one
        // second.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // The steady clock is the monotonic clock, so its time points are the timer's.
    ::timerfd_settime(signalFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

size_t ThreadQueue::sentCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return sent_.size();
}

size_t ThreadQueue::postedCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return posted_.size();
}

bool ThreadQueue::waitPending(const std::function<bool(size_t, size_t)>& ready,
                              SteadyClock::time_point deadline) {
    // The ready callback runs with mutex_ held, so it must not call back into this queue. At the
    // deadline the result is whatever ready says then.
    std::unique_lock<std::mutex> g(mutex_);
    return cv_.wait_until(g, deadline, [&] { return ready(sent_.size(), posted_.size()); });
}

}  // namespace tespview::platform::detail
