// The message descriptor and pumpPending: what a host with its own loop waits on and calls.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "platform/Window.h"

using namespace tespview::platform;
using namespace std::chrono_literals;

namespace {

class CountingWindow : public Window {
  public:
    std::vector<uint32_t> received;
    ~CountingWindow() override { destroy(); }

  protected:
    LResult handleMessage(uint32_t message, WParam wParam, LParam lParam) override {
        received.push_back(message);
        return message == kAnswer ? 42 : defaultHandling(message, wParam, lParam);
    }

  public:
    static constexpr uint32_t kAnswer = MsgUser + 9;
};

constexpr uint32_t kPosted = MsgUser + 1;

// True when fd becomes readable within ms.
bool readableWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

std::unique_ptr<Thread> start(std::function<void()> body) {
    auto t = Thread::create(std::move(body));
    t->resume();
    return t;
}

}  // namespace

TEST(MessageFd, ReadableExactlyWhileAMessageWaits) {
    MessageLoop loop;
    CountingWindow w;
    const int fd = loop.messageFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(loop.messageFd(), fd);  // one descriptor per thread
    EXPECT_FALSE(readableWithin(fd, 0));

    auto poster = start([&] { postMessage(w.handle(), kPosted, 0, 0); });
    poster->join();
    EXPECT_TRUE(readableWithin(fd, 2000));
    EXPECT_TRUE(readableWithin(fd, 0));  // level: stays readable until handled
    EXPECT_EQ(loop.pumpPending(0ms), 1);
    EXPECT_EQ(w.received, std::vector<uint32_t>{kPosted});
    EXPECT_FALSE(readableWithin(fd, 0));
    EXPECT_EQ(loop.pumpPending(0ms), 0);
}

TEST(MessageFd, PumpPendingHandlesEverythingQueued) {
    MessageLoop loop;
    CountingWindow w;
    const int fd = loop.messageFd();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(postMessage(w.handle(), kPosted, i, 0));
    }
    EXPECT_TRUE(readableWithin(fd, 0));
    EXPECT_EQ(loop.pumpPending(0ms), 3);
    EXPECT_EQ(w.received.size(), 3u);
    EXPECT_FALSE(readableWithin(fd, 0));

    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(postMessage(w.handle(), kPosted, i, 0));
    }
    EXPECT_EQ(loop.pumpPending(0ms, 2), 2);  // the limit holds the rest back
    EXPECT_TRUE(readableWithin(fd, 0));
    EXPECT_EQ(loop.pumpPending(0ms), 3);
}

TEST(MessageFd, ADueTimerMakesItReadable) {
    MessageLoop loop;
    CountingWindow w;
    const int fd = loop.messageFd();
    // The timer falls due one period after it is set and next two periods after: a look taken
    // before then must find the descriptor idle. A look that a loaded machine delays past it
    // proves nothing, and is not judged.
    constexpr auto kPeriod = 100ms;
    const auto set = std::chrono::steady_clock::now();
    auto before = [&](std::chrono::milliseconds due) {
        return std::chrono::steady_clock::now() - set < due;
    };
    ASSERT_NE(setTimer(w.handle(), 7, static_cast<uint32_t>(kPeriod.count())), 0u);
    const bool idleAtFirst = !readableWithin(fd, 0);
    if (before(kPeriod)) {
        EXPECT_TRUE(idleAtFirst);
    }
    ASSERT_TRUE(readableWithin(fd, 2000));
    EXPECT_EQ(loop.pumpPending(0ms), 1);
    EXPECT_EQ(w.received, std::vector<uint32_t>{MsgTimer});
    const bool idleBetween = !readableWithin(fd, 0);
    if (before(2 * kPeriod)) {
        EXPECT_TRUE(idleBetween);  // idle until the next period
    }
    ASSERT_TRUE(readableWithin(fd, 2000));
    killTimer(w.handle(), 7);
    EXPECT_FALSE(readableWithin(fd, 0));
}

TEST(MessageFd, ACrossThreadSendIsAnsweredThroughThePump) {
    MessageLoop loop;
    CountingWindow w;
    const int fd = loop.messageFd();
    std::atomic<LResult> answer{0};
    auto sender = start([&] { answer = sendMessage(w.handle(), CountingWindow::kAnswer, 0, 0); });
    ASSERT_TRUE(readableWithin(fd, 2000));
    EXPECT_EQ(loop.pumpPending(0ms), 1);
    sender->join();
    EXPECT_EQ(answer.load(), 42);
}

TEST(MessageFd, PumpPendingWaitsForTheFirstMessage) {
    MessageLoop loop;
    CountingWindow w;
    // A bounded wait with nothing coming returns none.
    EXPECT_EQ(loop.pumpPending(20ms), 0);
    // An unbounded wait returns once another thread posts.
    std::atomic<bool> posted{false};
    auto poster = start([&] {
        std::this_thread::sleep_for(30ms);
        posted = true;
        postMessage(w.handle(), kPosted, 0, 0);
    });
    EXPECT_EQ(loop.pumpPending(-1ms), 1);
    EXPECT_TRUE(posted.load());
    poster->join();
}

TEST(MessageFd, QuitEndsAnUnboundedWait) {
    MessageLoop loop;
    auto quitter = start([&] {
        std::this_thread::sleep_for(20ms);
        loop.quit();
    });
    EXPECT_EQ(loop.pumpPending(-1ms), 0);
    quitter->join();
    EXPECT_FALSE(readableWithin(loop.messageFd(), 0));
}
