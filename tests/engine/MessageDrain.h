// Lets a test know that every message posted to its thread so far has been handled, instead of
// running the loop for a while and hoping that a message, were one posted, has arrived.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/MessageLoop.h"
#include "platform/Window.h"

namespace tespview::test {

// Posted messages are handled in the order they were posted, whatever window they address: a
// message posted to this window is handled after every message posted before it.
class MessageDrain : public platform::Window {
  public:
    static constexpr uint32_t kMessage = platform::MsgUser + 0x77;

    // Handles everything posted to this thread before the call (and whatever the handlers
    // send meanwhile). Fails the test when the loop does not get there within ms.
    void drain(platform::MessageLoop& loop, int ms = 10000) {
        const int target = seen_ + 1;
        ASSERT_TRUE(platform::postMessage(handle(), kMessage, 0, 0));
        ASSERT_TRUE(loop.runUntil([&] { return seen_ >= target; }, std::chrono::milliseconds(ms)));
    }

  protected:
    platform::LResult handleMessage(uint32_t message, platform::WParam wParam,
                                    platform::LParam lParam) override {
        if (message == kMessage) {
            ++seen_;
            return 0;
        }
        return defaultHandling(message, wParam, lParam);
    }

  private:
    int seen_ = 0;
};

}  // namespace tespview::test
