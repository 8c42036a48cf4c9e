/*
 * Drives a message loop and a recording window through posting, sending, timers, destruction and
 * quitting, and checks what arrives, in what order and with what result. A test makes its
 * MessageLoop before its windows, so at the end of the scope the windows go first. Posted messages
 * stay queued until the loop is pumped, whether they come from the test's own thread or from a
 * helper. What a helper thread writes to plain variables is read only after join(), while values
 * looked at during its run are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "platform/Window.h"

using namespace tespview::platform;
using namespace std::chrono_literals;

namespace {

// The defaulted comparison covers all three fields, so whole lists of messages can be compared at
// once.
struct Received {
    uint32_t message;
    WParam wParam;
    LParam lParam;
    bool operator==(const Received&) const = default;
};

// Records what it handles; onMessage (when set) runs after recording and gives the result.
class RecordingWindow : public Window {
  public:
    std::vector<Received> received;
    std::function<LResult(uint32_t, WParam, LParam)> onMessage;

    // Destroys the window while the override, received and onMessage still exist. In the base
    // destructor a virtual call would no longer reach this class.
    ~RecordingWindow() override { destroy(); }

  protected:
    LResult handleMessage(uint32_t message, WParam wParam, LParam lParam) override {
        received.push_back({message, wParam, lParam});
        // A set onMessage replaces the default handling entirely, so a window that has one is not
        // destroyed by MsgClose unless the handler does it.
        if (onMessage) {
            return onMessage(message, wParam, lParam);
        }
        return defaultHandling(message, wParam, lParam);
    }
};

constexpr uint32_t kA = MsgUser + 1;
constexpr uint32_t kB = MsgUser + 2;
constexpr uint32_t kSent = MsgUser + 3;

// Runs body on a new thread; join() waits for it.
std::unique_ptr<Thread> start(std::function<void()> body) {
    auto t = Thread::create(std::move(body));
    t->resume();
    return t;
}

}  // namespace

TEST(WindowMessages, PostedMessagesArriveInOrder) {
    MessageLoop loop;
    RecordingWindow w;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(postMessage(w.handle(), kA, i, -i));
    }
    EXPECT_TRUE(w.received.empty());  // posting never delivers on the spot
    loop.pump(0ms);
    std::vector<Received> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back({kA, WParam(i), LParam(-i)});
    }
    EXPECT_EQ(w.received, expected);
}

TEST(WindowMessages, MessagesToADestroyedWindowAreDropped) {
    MessageLoop loop;
    auto w = std::make_unique<RecordingWindow>();
    WindowHandle h = w->handle();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(postMessage(h, kA, 1, 0));  // queued before the window goes
    w->destroy();
    EXPECT_EQ(w->handle(), 0u);
    EXPECT_FALSE(isWindow(h));
    EXPECT_FALSE(postMessage(h, kA, 2, 0));
    EXPECT_FALSE(sendNotifyMessage(h, kA, 3, 0));
    // Starts as true so that the false expected below must have been written by sendMessage.
    bool handled = true;
    EXPECT_EQ(sendMessage(h, kA, 4, 0, &handled), 0);
    EXPECT_FALSE(handled);
    EXPECT_EQ(setTimer(h, 7, 1), 0u);
    loop.pump(0ms);
    EXPECT_TRUE(w->received.empty());

    // A later window never gets the old handle, so stale messages cannot reach it.
    RecordingWindow next;
    EXPECT_NE(next.handle(), h);
    EXPECT_FALSE(postMessage(h, kA, 5, 0));
    loop.pump(0ms);
    EXPECT_TRUE(next.received.empty());
}

TEST(WindowMessages, SendOnTheOwnerThreadIsADirectCall) {
    MessageLoop loop;
    RecordingWindow w;
    // Doubling gives the sender something to check: 21 goes in as wParam and 42 must come back as
    // the result of sendMessage.
    w.onMessage = [](uint32_t, WParam wParam, LParam) { return LResult(wParam * 2); };
    ASSERT_TRUE(postMessage(w.handle(), kA, 1, 0));
    bool handled = false;
    EXPECT_EQ(sendMessage(w.handle(), kSent, 21, 0, &handled), 42);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(sendNotifyMessage(w.handle(), kB, 3, 0));
    // Both calls ran at once, ahead of the message still queued.
    ASSERT_EQ(w.received.size(), 2u);
    EXPECT_EQ(w.received[0].message, kSent);
    EXPECT_EQ(w.received[1].message, kB);
    loop.pump(0ms);
    ASSERT_EQ(w.received.size(), 3u);
    EXPECT_EQ(w.received[2].message, kA);
}

TEST(WindowMessages, CrossThreadSendGoesAheadOfPostsAndWaits) {
    MessageLoop loop;
    RecordingWindow w;
    w.onMessage = [](uint32_t message, WParam wParam, LParam) {
        return message == kSent ? LResult(wParam + 100) : 0;
    };
    WindowHandle h = w.handle();
    std::atomic<bool> returned{false};
    LResult result = 0;
    bool handled = false;
    auto t = start([&] {
        postMessage(h, kA, 1, 0);
        postMessage(h, kA, 2, 0);
        result = sendMessage(h, kSent, 5, 0, &handled);
        returned = true;
    });
    // The helper posts twice before it sends, so once the send is counted both posts are already
    // queued. Waiting here handles nothing, which is why the counts and the returned flag can be
    // checked before the pump.
    ASSERT_TRUE(loop.waitPending([](const MessageLoop::Pending& p) { return p.sent == 1; }, 10s));
    EXPECT_EQ(loop.pending().posted, 2u);
    EXPECT_FALSE(returned.load());  // nothing handled yet, so the sender still waits
    loop.pump(0ms);
    t->join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(result, 105);
    // The sent message comes first although it was made last; the two posts keep their own order
    // behind it.
    std::vector<Received> expected{{kSent, 5, 0}, {kA, 1, 0}, {kA, 2, 0}};
    EXPECT_EQ(w.received, expected);
}

TEST(WindowMessages, DestroyingTheWindowReleasesAWaitingSender) {
    MessageLoop loop;
    RecordingWindow w;
    WindowHandle h = w.handle();
    bool handled = true;
    auto t = start([&] { sendMessage(h, kSent, 1, 0, &handled); });
    ASSERT_TRUE(loop.waitPending([](const MessageLoop::Pending& p) { return p.sent == 1; }, 10s));
    // The send is queued but not yet handled at this point. Destroying the window has to release
    // the helper, or the join below would never return.
    w.destroy();
    t->join();
    EXPECT_FALSE(handled);
    loop.pump(0ms);
    EXPECT_TRUE(w.received.empty());
}

TEST(WindowMessages, ASenderHandlesSendsToItsOwnWindowsWhileItWaits) {
    // Main sends to a window of thread B whose handler sends back to main's window: without
    // main handling incoming sends while it waits, the two threads would wait for each other.
    MessageLoop loop;
    RecordingWindow mine;
    mine.onMessage = [](uint32_t, WParam wParam, LParam) { return LResult(wParam + 1); };
    std::atomic<WindowHandle> theirs{0};
    std::atomic<bool> done{false};
    Event ready(Event::Reset::Manual, false);
    WindowHandle mineHandle = mine.handle();
    auto t = start([&] {
        // Loop and window live on this thread's stack. The window is declared second, so it is
        // destroyed before the loop it belongs to.
        MessageLoop theirLoop;
        RecordingWindow w;
        w.onMessage = [&](uint32_t message, WParam wParam, LParam) {
            // Only kSent calls back into main's window. The later kA must not, because main is
            // then in join() and handles no incoming sends, so both threads would hang.
            return message == kSent ? sendMessage(mineHandle, kSent, wParam * 10, 0) * 2 : 0;
        };
        theirs = w.handle();
        ready.signal();
        theirLoop.runUntil([&] { return done.load(); }, 10s);
    });
    // The handle is stored before the signal, so after this wait it is the real one and no longer
    // 0.
    ASSERT_TRUE(ready.waitFor(10000));
    bool handled = false;
    EXPECT_EQ(sendMessage(theirs, kSent, 4, 0, &handled), 82);  // (4 * 10 + 1) * 2
    EXPECT_TRUE(handled);
    // Set before the wake-up message is posted. In the other order their loop could wake, still
    // find done false and go back to waiting.
    done = true;
    postMessage(theirs, kA, 0, 0);  // wakes their loop to see done
    t->join();
    ASSERT_EQ(mine.received.size(), 1u);
    EXPECT_EQ(mine.received[0], (Received{kSent, 40, 0}));
}

TEST(WindowMessages, NotifyFromAnotherThreadIsPosted) {
    MessageLoop loop;
    RecordingWindow w;
    WindowHandle h = w.handle();
    bool ok = false;
    auto t = start([&] { ok = sendNotifyMessage(h, kB, 9, 8); });
    t->join();  // returns without main handling anything
    EXPECT_TRUE(ok);
    EXPECT_TRUE(w.received.empty());
    EXPECT_EQ(loop.pending().posted, 1u);
    loop.pump(0ms);
    std::vector<Received> expected{{kB, 9, 8}};
    EXPECT_EQ(w.received, expected);
}

TEST(WindowMessages, WindowTimerRepeatsUntilKilled) {
    MessageLoop loop;
    RecordingWindow w;
    int ticks = 0;
    w.onMessage = [&](uint32_t message, WParam wParam, LParam) {
        if (message == MsgTimer && wParam == 200) {
            ++ticks;
        }
        return LResult(0);
    };
    ASSERT_EQ(setTimer(w.handle(), 200, 2), 200u);
    // Three ticks from a single setTimer call show that the timer repeats by itself.
    ASSERT_TRUE(loop.runUntil([&] { return ticks >= 3; }, 10s));
    EXPECT_TRUE(killTimer(w.handle(), 200));
    EXPECT_FALSE(killTimer(w.handle(), 200));
    // Taken after the timer is killed and before the next pump. The 20 ms that follow would hold
    // ten periods of 2 ms, so a timer still running would change the count.
    int atKill = ticks;
    loop.pump(20ms);
    EXPECT_EQ(ticks, atKill);
    for (const auto& r : w.received) {
        EXPECT_EQ(r, (Received{MsgTimer, 200, 0}));
    }
}

TEST(WindowMessages, TimersOfADestroyedWindowStop) {
    MessageLoop loop;
    // Declared outside the block because the handler counts through a reference and the value is
    // read after the window is gone.
    int ticks = 0;
    {
        RecordingWindow w;
        w.onMessage = [&](uint32_t, WParam, LParam) { return LResult(++ticks); };
        setTimer(w.handle(), 1, 1);
        ASSERT_TRUE(loop.runUntil([&] { return ticks >= 1; }, 10s));
    }
    // The window's destructor has run by now, with no killTimer call. Ten more periods of 1 ms
    // must add nothing.
    int atDestroy = ticks;
    loop.pump(10ms);
    EXPECT_EQ(ticks, atDestroy);
}

TEST(WindowMessages, HandlersMayNestTheLoopAndDestroyTheirWindow) {
    MessageLoop loop;
    RecordingWindow w;
    std::vector<uint32_t> order;
    w.onMessage = [&](uint32_t message, WParam, LParam) -> LResult {
        order.push_back(message);
        if (message == kA) {
            postMessage(w.handle(), kB, 0, 0);
            loop.pump(0ms);  // handles kB inside kA's handler
            // The 0 marks the return from the inner pump. The order kA, kB, 0 therefore proves
            // that kB ran within kA's handler; had it waited for the outer pump, the order would
            // be kA, 0, kB.
            order.push_back(0);
        }
        return 0;
    };
    postMessage(w.handle(), kA, 0, 0);
    loop.pump(0ms);
    EXPECT_EQ(order, (std::vector<uint32_t>{kA, kB, 0}));

    // Default handling of the close message destroys the window.
    RecordingWindow closing;
    WindowHandle h = closing.handle();
    // Queued first but never delivered: the close message sent next runs at once on this thread
    // and destroys the window, so only MsgClose is recorded. This window has no onMessage, which
    // lets the default handling run.
    postMessage(h, kA, 0, 0);
    sendMessage(h, MsgClose, 0, 0);
    EXPECT_FALSE(isWindow(h));
    EXPECT_EQ(closing.handle(), 0u);
    loop.pump(0ms);
    ASSERT_EQ(closing.received.size(), 1u);
    EXPECT_EQ(closing.received[0].message, MsgClose);
}

TEST(WindowMessages, QuitEndsTheLoopFromAnyThread) {
    MessageLoop loop;
    // A quit made before the loop runs is kept, and the next pump consumes it.
    loop.quit();
    EXPECT_FALSE(loop.pump(10s));  // returns at once
    EXPECT_TRUE(loop.pump(0ms));   // the quit was used up

    auto t = start([&] { loop.quit(); });
    // The condition is never true, so only the quit can end the wait early. It does not matter
    // whether the helper calls quit() before or after the loop starts waiting, since an early quit
    // stays pending.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 10s));
    t->join();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 1ms));  // plain time-out
    // A condition that already holds gives true even with no time to wait.
    EXPECT_TRUE(loop.runUntil([] { return true; }, 0ms));
}

TEST(WindowMessages, EverySenderReturnsWhenTheWindowGoesMidStream) {
    // Senders race the window's destruction: each send either was handled or was released.
    constexpr int kThreads = 4;
    // Four threads make 200 sends each, 800 in all, with a post after each send.
    constexpr int kSends = 200;
    MessageLoop loop;
    RecordingWindow w;
    WindowHandle h = w.handle();
    std::atomic<int> handledSends{0};
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(start([&, t] {
            for (int i = 0; i < kSends; ++i) {
                bool handled = false;
                // Once the window is gone this returns with handled still false, so the remaining
                // rounds run through quickly and each thread ends by itself.
                sendMessage(h, kSent, WParam(t), LParam(i), &handled);
                postMessage(h, kA, WParam(t), LParam(i));
                handledSends += handled ? 1 : 0;
            }
        }));
    }
    // Stops once 400 messages, sent and posted together, have been recorded, so that the
    // destruction falls in the middle of the traffic.
    ASSERT_TRUE(loop.runUntil([&] { return w.received.size() >= kThreads * kSends / 2; }, 30s));
    w.destroy();
    for (auto& t : threads) {
        t->join();
    }
    loop.pump(0ms);
    int sentSeen = 0;
    // Starts at -1 because the first message of a thread carries 0 and must still pass the strict
    // comparison. The index is the thread number carried in wParam.
    std::vector<LParam> lastOf(kThreads, -1);
    for (const auto& r : w.received) {
        if (r.message == kSent) {
            ++sentSeen;
            // Each sender's messages arrive in the order it made them.
            EXPECT_GT(r.lParam, lastOf[r.wParam]);
            lastOf[r.wParam] = r.lParam;
        }
    }
    // The senders' count of handled sends must match what the window recorded. A send that was
    // handled but reported as released, or the reverse, would make them differ.
    EXPECT_EQ(sentSeen, handledSends.load());
    // Fewer than 800 shows that some sends did meet the destroyed window, so the release path was
    // really taken.
    EXPECT_LT(sentSeen, kThreads * kSends);
}
