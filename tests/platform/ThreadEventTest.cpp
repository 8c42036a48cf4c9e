/*
 * Tests that a Thread stays suspended until resume() and that the two kinds of Event differ in
 * what a wait leaves behind. The tests use an Event or join() to learn what the other thread has
 * done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Event.h"
#include "platform/Thread.h"

using namespace tespview::platform;

TEST(Thread, RunsOnlyAfterResume) {
    std::atomic<int> runs{0};
    Event ran(Event::Reset::Manual, false);
    auto t = Thread::create([&] {
        runs++;
        ran.signal();
    });
    ASSERT_TRUE(t);
    // The event is signalled only by the thread body, so a timeout here means that the body has
    // not run.
    EXPECT_FALSE(ran.waitFor(50));
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(t->hasEnded());
    t->resume();
    t->join();
    EXPECT_TRUE(t->hasEnded());
    EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, NeverResumedEndsWithoutRunning) {
    std::atomic<int> runs{0};
    {
        auto t = Thread::create([&] { runs++; });
        ASSERT_TRUE(t);
    }
    // Leaving the block destroyed the thread object, which must neither hang nor start the body.
    EXPECT_EQ(runs.load(), 0);
}

TEST(Event, AutoResetReleasesOneWaitPerSignal) {
    Event e(Event::Reset::Auto, false);
    e.signal();
    e.signal();  // signals collapse: the event holds at most one
    EXPECT_TRUE(e.waitFor(0));
    EXPECT_FALSE(e.waitFor(10));
}

TEST(Event, ManualResetStaysSignalled) {
    Event e(Event::Reset::Manual, true);
    EXPECT_TRUE(e.waitFor(0));
    EXPECT_TRUE(e.isSignalled());
    e.reset();
    EXPECT_FALSE(e.isSignalled());
    EXPECT_FALSE(e.waitFor(10));
}

TEST(Event, WakesWaiterOnAnotherThread) {
    Event e(Event::Reset::Auto, false);
    auto t = Thread::create([&] { e.wait(); });
    ASSERT_TRUE(t);
    t->resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The body does nothing but wait, so a thread that has not ended is still blocked or has yet
    // to reach the wait.
    EXPECT_FALSE(t->hasEnded());
    e.signal();
    t->join();
    EXPECT_TRUE(t->hasEnded());
}
