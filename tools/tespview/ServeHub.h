// What the web viewer's threads share: the newest picture, the recent events, and the queue
// through which the HTTP server's threads hand their work to the control's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace tespview::tool::serve {

// A store that readers wait on until something comes or it closes.
class WaitableStore {
  public:
    // Wakes every reader; nothing more is stored.
    void close();
    bool closed() const;

  protected:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool closed_ = false;
};

// The newest picture as the camera sent it. The control's thread publishes; every viewer
// waits for one newer than the last it sent, so a slow viewer skips pictures and holds no
// more than the one it is writing.
class PictureHub : public WaitableStore {
  public:
    struct Picture {
        std::shared_ptr<const std::string> jpeg;
        uint64_t sequence = 0;  // 0: none yet
    };

    void publish(std::string jpeg);
    Picture newest() const;
    // A picture newer than sequence, or an empty one after the timeout or once closed.
    Picture waitNewer(uint64_t sequence, std::chrono::milliseconds timeout) const;

  private:
    Picture newest_;
};

// The recent events as JSON texts, numbered from 1. A reader that falls more than kKept
// behind loses the oldest and is told how many.
class EventHub : public WaitableStore {
  public:
    static constexpr std::size_t kKept = 512;

    void publish(std::string json);
    uint64_t lastSequence() const;
    // The events after sequence (at most kKept), waiting up to the timeout for one to come.
    // skipped tells how many were lost; an empty result after the timeout or once closed.
    std::vector<std::shared_ptr<const std::string>> after(uint64_t& sequence,
                                                          std::chrono::milliseconds timeout,
                                                          uint64_t& skipped) const;

  private:
    std::deque<std::shared_ptr<const std::string>> events_;
    uint64_t last_ = 0;  // the sequence number of events_.back()
};

// A hidden window on the control's thread that runs the tasks other threads post to it, one
// at a time and in order, while that thread's message loop runs.
class MainQueue final : public platform::Window {
  public:
    static constexpr uint32_t kMsgRun = platform::MsgUser + 0x51;

    MainQueue() = default;
    ~MainQueue() override;

    // From any thread. cancel runs instead of run when the queue closes first. False (and
    // nothing queued) once closed.
    bool post(std::function<void()> run, std::function<void()> cancel = nullptr);

    // From any thread but the control's: runs f there and waits for its result. nullopt when
    // the queue closed or the time ran out first; f that had not begun by then never runs.
    template <class R>
    std::optional<R> call(std::function<R()> f, std::chrono::milliseconds timeout) {
        struct Waiter {
            std::mutex m;
            std::condition_variable cv;
            bool begun = false;
            bool abandoned = false;
            bool finished = false;
            std::optional<R> result;
        };
        auto w = std::make_shared<Waiter>();
        auto finish = [w](std::optional<R> r) {
            std::lock_guard<std::mutex> g(w->m);
            w->result = std::move(r);
            w->finished = true;
            w->cv.notify_all();
        };
        auto run = [f = std::move(f), finish, w] {
            {
                std::lock_guard<std::mutex> g(w->m);
                if (w->abandoned)
                    return;
                w->begun = true;
            }
            finish(f());
        };
        if (!post(std::move(run), [finish] { finish(std::nullopt); }))
            return std::nullopt;
        std::unique_lock<std::mutex> g(w->m);
        if (!w->cv.wait_for(g, timeout, [&] { return w->finished; })) {
            w->abandoned = !w->begun;
            return std::nullopt;
        }
        return std::move(w->result);
    }

    // On the control's thread: cancels what waits and refuses what comes.
    void close();

  protected:
    platform::LResult handleMessage(uint32_t message, platform::WParam wParam,
                                    platform::LParam lParam) override;

  private:
    struct Task {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool posted_ = false;
    bool closed_ = false;
};

}  // namespace tespview::tool::serve
