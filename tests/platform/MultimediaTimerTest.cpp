#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/MultimediaTimer.h"
#include "platform/Window.h"

using namespace tespview::platform;
using namespace std::chrono_literals;
using Clock = MultimediaTimer::Clock;

namespace {

// Collects tick stamps from the timer thread and lets the test wait for them.
class Ticks {
  public:
    void add(int64_t stamp) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stamps_.push_back(stamp);
        }
        cv_.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, 10s, [&] { return stamps_.size() >= count; });
    }
    std::vector<int64_t> stamps() {
        std::lock_guard<std::mutex> g(mutex_);
        return stamps_;
    }
    size_t count() { return stamps().size(); }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int64_t> stamps_;
};

class CountingWindow : public Window {
  public:
    int handled = 0;
    ~CountingWindow() override { destroy(); }

  protected:
    LResult handleMessage(uint32_t, WParam, LParam) override { return ++handled; }
};

}  // namespace

TEST(MultimediaTimer, TicksStayOnTheirGridWhateverTheDelays) {
    std::atomic<int64_t> nowMs{0};
    MultimediaTimer timer([&] { return Clock::time_point(std::chrono::milliseconds(nowMs)); });
    auto advanceTo = [&](int64_t ms) {
        nowMs = ms;
        timer.clockAdvanced();
    };
    Ticks ticks;
    uint32_t id = timer.setEvent(
        10, 1,
        [&](uint32_t) {
            int64_t at = nowMs;
            if (at == 20) {
                nowMs = 27;  // a slow callback must not push the next tick back
            }
            ticks.add(at);
        },
        TimePeriodic);
    ASSERT_NE(id, 0u);
    advanceTo(9);
    advanceTo(10);
    ASSERT_TRUE(ticks.waitFor(1));
    advanceTo(20);
    ASSERT_TRUE(ticks.waitFor(2));
    advanceTo(30);
    ASSERT_TRUE(ticks.waitFor(3));
    // The thread comes back only at 75: the ticks of 40 to 70 become one late tick, and the
    // next one is back on the grid.
    advanceTo(75);
    ASSERT_TRUE(ticks.waitFor(4));
    advanceTo(80);
    ASSERT_TRUE(ticks.waitFor(5));
    EXPECT_EQ(timer.killEvent(id), TimerNoError);
    EXPECT_EQ(ticks.stamps(), (std::vector<int64_t>{10, 20, 30, 75, 80}));
}

TEST(MultimediaTimer, OneShotFiresOnce) {
    std::atomic<int64_t> nowMs{0};
    MultimediaTimer timer([&] { return Clock::time_point(std::chrono::milliseconds(nowMs)); });
    Ticks once;
    Ticks periodic;
    ASSERT_NE(timer.setEvent(
                  5, 0, [&](uint32_t) { once.add(nowMs); }, TimeOneShot),
              0u);
    uint32_t barrier = timer.setEvent(
        10, 0, [&](uint32_t) { periodic.add(nowMs); }, TimePeriodic);
    nowMs = 5;
    timer.clockAdvanced();
    ASSERT_TRUE(once.waitFor(1));
    // Had the one-shot timer stayed, it would fall due at 10 and run before the later timer.
    nowMs = 10;
    timer.clockAdvanced();
    ASSERT_TRUE(periodic.waitFor(1));
    EXPECT_EQ(once.stamps(), (std::vector<int64_t>{5}));
    EXPECT_EQ(timer.killEvent(barrier), TimerNoError);
}

TEST(MultimediaTimer, RejectsBadArguments) {
    MultimediaTimer timer;
    TimerCallback noop = [](uint32_t) {};
    EXPECT_EQ(timer.setEvent(0, 1, noop, TimePeriodic), 0u);
    EXPECT_EQ(timer.setEvent(1000001, 1, noop, TimePeriodic), 0u);
    EXPECT_EQ(timer.setEvent(10, 1000001, noop, TimePeriodic), 0u);
    EXPECT_EQ(timer.setEvent(10, 1, TimerCallback{}, TimePeriodic), 0u);
    EXPECT_EQ(timer.killEvent(0), TimerInvalidParam);
    EXPECT_EQ(timer.killEvent(12345), TimerInvalidParam);

    TimeCaps caps{};
    EXPECT_EQ(timeGetDevCaps(&caps), TimerNoError);
    EXPECT_EQ(caps.periodMin, 1u);
    EXPECT_GE(caps.periodMax, 1000u);
    EXPECT_EQ(timeGetDevCaps(nullptr), TimerInvalidParam);
    EXPECT_EQ(timeBeginPeriod(0), TimerNoCanDo);
    EXPECT_EQ(timeEndPeriod(3), TimerNoCanDo);  // never begun
    EXPECT_EQ(timeBeginPeriod(3), TimerNoError);
    EXPECT_EQ(timeEndPeriod(3), TimerNoError);
    EXPECT_EQ(timeEndPeriod(3), TimerNoCanDo);
}

TEST(MultimediaTimer, RealClockNeverRunsAheadAndStopsWhenKilled) {
    constexpr int64_t kPeriodMs = 4;
    auto t0 = Clock::now();
    Ticks ticks;
    uint32_t id = timeSetEvent(
        kPeriodMs, 1, [&](uint32_t) { ticks.add(0); }, TimePeriodic);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ticks.waitFor(20));
    ASSERT_EQ(timeKillEvent(id), TimerNoError);
    size_t atKill = ticks.count();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    // Tick k falls due at k periods after the start at the earliest.
    EXPECT_LE(int64_t(atKill), elapsed.count() / kPeriodMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kPeriodMs));
    EXPECT_EQ(ticks.count(), atKill);
    EXPECT_EQ(timeKillEvent(id), TimerInvalidParam);
}

TEST(MultimediaTimer, SendsFromTheCallbackWaitAndAreReleasedByKill) {
    MessageLoop loop;
    CountingWindow w;
    WindowHandle h = w.handle();
    std::atomic<int> released{0};
    uint32_t id = timeSetEvent(
        1, 1,
        [&](uint32_t) {
            bool handled = false;
            sendMessage(h, MsgUser, 0, 0, &handled);
            if (!handled) {
                ++released;
            }
        },
        TimePeriodic);
    ASSERT_NE(id, 0u);

    // Handled ticks: each send is answered by this thread's loop.
    ASSERT_TRUE(loop.runUntil([&] { return w.handled >= 3; }, 10s));

    // A busy owner: the timer thread waits in its send, so ticks do not pile up.
    ASSERT_TRUE(loop.waitPending([](const MessageLoop::Pending& p) { return p.sent == 1; }, 10s));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(loop.pending().sent, 1u);

    int handledBefore = w.handled;
    EXPECT_EQ(timeKillEvent(id), TimerNoError);  // would hang if the send were not released
    EXPECT_EQ(released.load(), 1);
    loop.pump(0ms);
    EXPECT_EQ(w.handled, handledBefore);  // the released tick is not delivered late
}

TEST(MultimediaTimer, KillFromTheOwnerNeverHangsWhateverTheTickIsDoing) {
    MessageLoop loop;
    CountingWindow w;
    WindowHandle h = w.handle();
    for (int round = 0; round < 30; ++round) {
        int before = w.handled;
        uint32_t id = timeSetEvent(
            1, 1, [h](uint32_t) { sendMessage(h, MsgUser, 0, 0); }, TimePeriodic);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(loop.runUntil([&] { return w.handled > before; }, 10s));
        EXPECT_EQ(timeKillEvent(id), TimerNoError);
        int atKill = w.handled;
        loop.pump(0ms);  // a tick released by the kill is not delivered afterwards
        EXPECT_EQ(w.handled, atKill);
    }
}
