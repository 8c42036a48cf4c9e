// Windows with handles from a process-wide table, and the messages that reach them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tespview::platform {

namespace detail {
class ThreadQueue;
struct Delivery;
}  // namespace detail

// A window handle; 0 names no window. Handles are never reused while the process runs,
// so a message addressed to a destroyed window is dropped.
using WindowHandle = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

// Messages the platform itself delivers.
inline constexpr uint32_t MsgClose = 0x0010;  // default handling destroys the window
inline constexpr uint32_t MsgTimer = 0x0113;  // wParam: the window timer's id
inline constexpr uint32_t MsgUser = 0x0400;   // first number free for private messages

// A window belongs to the thread that constructed it: its messages are handled there, one at
// a time, by that thread's MessageLoop. Destroy it on that thread too.
class Window {
  public:
    Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    // Destroys the window if destroy() was not called. A subclass whose handler must not run
    // during its own destruction calls destroy() in its destructor.
    virtual ~Window();

    // 0 once destroyed.
    WindowHandle handle() const;

    // Frees the handle, kills the window's timers, drops its queued messages and releases every
    // send that waits for it. Safe to call twice and from inside the handler.
    void destroy();

  protected:
    // Handles one message. The default passes it to defaultHandling.
    virtual LResult handleMessage(uint32_t message, WParam wParam, LParam lParam);
    // What the platform does with a message the window does not handle: MsgClose destroys the
    // window, everything else returns 0.
    LResult defaultHandling(uint32_t message, WParam wParam, LParam lParam);

  private:
    friend struct detail::Delivery;

    std::atomic<WindowHandle> handle_;
    std::shared_ptr<detail::ThreadQueue> queue_;
};

// True while the handle names a live window.
bool isWindow(WindowHandle handle);

// Queues a message on the window's thread and returns at once; false when the handle names
// no window.
bool postMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam);

// On the window's own thread, calls its handler directly. From any other thread, queues the
// message ahead of posted ones and waits until the window's thread has handled it; while it
// waits, the sending thread handles messages sent to its own windows. Destroying the window,
// or killing the multimedia timer whose callback sends, releases the wait with result 0.
// *handled (when given) tells whether the handler ran to completion for this send.
LResult sendMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam,
                    bool* handled = nullptr);

// On the window's thread a direct call as sendMessage; from another thread a post.
// False when the handle names no window.
bool sendNotifyMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam);

// Periodic window timer: the window's loop delivers MsgTimer with wParam = id every periodMs
// (at least 1 ms) until killTimer. Setting an id the window already uses restarts that timer.
// Timer messages come after sent and posted messages and never pile up: one that falls due
// while the thread is busy is delivered once, late. Returns id, or 0 when the handle names no
// window or id is 0.
uintptr_t setTimer(WindowHandle handle, uintptr_t id, uint32_t periodMs);
// False when the window has no timer with that id.
bool killTimer(WindowHandle handle, uintptr_t id);

}  // namespace tespview::platform
