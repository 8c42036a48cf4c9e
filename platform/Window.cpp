// Window handles, their process-wide table, and posting and sending messages to them.
#include "platform/Window.h"

#include <mutex>
#include <unordered_map>

#include "platform/MessageQueue.h"

namespace tespview::platform {

namespace {

// find() hands out copies of this. The shared pointer keeps the queue alive after the table lock
// is released, but the window pointer may be used only on the owner thread.
struct Entry {
    Window* window;
    std::shared_ptr<detail::ThreadQueue> queue;
};

// Handles count up from 1 and are never handed out twice, so a stale handle finds nothing.
class HandleTable {
  public:
    WindowHandle add(Window* window, std::shared_ptr<detail::ThreadQueue> queue) {
        std::lock_guard<std::mutex> g(mutex_);
        // Passes over 0, which destroy() uses to mean no window, and over handles still in the
        // table.
        do {
            ++next_;
        } while (next_ == 0 || entries_.contains(next_));
        entries_.emplace(next_, Entry{window, std::move(queue)});
        return next_;
    }

    void remove(WindowHandle handle) {
        std::lock_guard<std::mutex> g(mutex_);
        entries_.erase(handle);
    }

    // Copies the entry under the lock instead of returning a pointer into the map. Callers then
    // run handlers without the lock, and a handler can create or destroy windows without a
    // deadlock.
    bool find(WindowHandle handle, Entry* out) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<WindowHandle, Entry> entries_;
    WindowHandle next_ = 0;
};

HandleTable& table() {
    static HandleTable t;
    return t;
}

bool onOwnerThread(const Entry& e) {
    return e.queue.get() == detail::ThreadQueue::currentIfAny();
}

}  // namespace

// Builds the table now. Function-local statics are destroyed in reverse order of construction, so
// those completed after this call go before the table does.
void detail::ensureWindowTable() {
    table();
}

LResult detail::Delivery::deliver(WindowHandle handle, uint32_t message, WParam wParam,
                                  LParam lParam, bool* found) {
    Entry e;
    // Only the owner thread destroys a window and only it delivers, so the entry stays valid.
    *found = table().find(handle, &e);
    if (!*found) {
        return 0;
    }
    // The return value 0 can also be a handler's real answer, so found is what tells a missing
    // window apart.
    return e.window->handleMessage(message, wParam, lParam);
}

// The constructing thread becomes the owner: its queue goes into the table and receives what other
// threads send or post.
Window::Window() : handle_(0), queue_(detail::ThreadQueue::current()) {
    handle_ = table().add(this, queue_);
}

Window::~Window() {
    destroy();
}

WindowHandle Window::handle() const {
    return handle_;
}

void Window::destroy() {
    // The exchange lets only one call do the work, so the destructor does nothing more after
    // MsgClose has already destroyed the window.
    WindowHandle handle = handle_.exchange(0);
    if (handle == 0) {
        return;
    }
    // The handle leaves the table first, so new look-ups fail before the queue is told to forget
    // it. sendMessage relies on this order.
    table().remove(handle);
    queue_->forgetWindow(handle);
}

LResult Window::handleMessage(uint32_t message, WParam wParam, LParam lParam) {
    return defaultHandling(message, wParam, lParam);
}

LResult Window::defaultHandling(uint32_t message, WParam, LParam) {
    if (message == MsgClose) {
        // This ends the handle, not the C++ object, which lives until it is deleted.
        destroy();
    }
    return 0;
}

bool isWindow(WindowHandle handle) {
    Entry e;
    return table().find(handle, &e);
}

bool postMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam) {
    Entry e;
    if (!table().find(handle, &e)) {
        return false;
    }
    // True means only that the message was handed to the queue; the window may be gone before its
    // turn comes.
    e.queue->post(handle, message, wParam, lParam);
    return true;
}

// Calls the handler directly on the owner thread; from another thread it queues the message and
// waits for the answer. A missing window, a refused releaser or an unanswered message gives 0 with
// handled false.
LResult sendMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam,
                    bool* handled) {
    bool found = false;
    LResult result = 0;
    Entry e;
    if (!table().find(handle, &e)) {
        found = false;
    } else if (onOwnerThread(e)) {
        result = detail::Delivery::deliver(handle, message, wParam, lParam, &found);
    } else {
        auto sent = std::make_shared<detail::SentMessage>();
        sent->handle = handle;
        sent->message = message;
        sent->wParam = wParam;
        sent->lParam = lParam;
        sent->sender = detail::ThreadQueue::current();
        detail::SendReleaser* releaser = detail::currentReleaser();
        if (releaser == nullptr || releaser->add(sent)) {
            // The push must come before the check. If the handle is still in the table afterwards,
            // a later destroy() removes it and then tells the queue, which already has this
            // message.
            e.queue->pushSent(sent);
            // The window may have gone between the look-up and the push.
            if (!isWindow(handle)) {
                detail::releaseSent(sent);
            }
            sent->sender->waitSent(*sent);
            if (releaser != nullptr) {
                releaser->remove(sent);
            }
            // The result is read only after Done has been seen; a message released without an
            // answer leaves it at 0.
            found = sent->state.load(std::memory_order_acquire) == detail::SentMessage::Done;
            if (found) {
                result = sent->result;
            }
        }
    }
    if (handled != nullptr) {
        *handled = found;
    }
    return result;
}

bool sendNotifyMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam) {
    Entry e;
    if (!table().find(handle, &e)) {
        return false;
    }
    // The owner thread runs the handler before this returns. For other threads the message is
    // posted like any other, and nobody waits.
    if (onOwnerThread(e)) {
        bool found = false;
        detail::Delivery::deliver(handle, message, wParam, lParam, &found);
        return true;
    }
    e.queue->post(handle, message, wParam, lParam);
    return true;
}

uintptr_t setTimer(WindowHandle handle, uintptr_t id, uint32_t periodMs) {
    Entry e;
    // 0 is the failure result, so it cannot serve as a timer id.
    if (id == 0 || !table().find(handle, &e)) {
        return 0;
    }
    // The timer belongs to the window's own queue, whichever thread sets it.
    return e.queue->setTimer(handle, id, periodMs);
}

bool killTimer(WindowHandle handle, uintptr_t id) {
    Entry e;
    if (!table().find(handle, &e)) {
        return false;
    }
    return e.queue->killTimer(handle, id);
}

}  // namespace tespview::platform
