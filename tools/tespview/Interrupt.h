// Ctrl-C and termination requests for the commands that run until they are stopped.
#pragma once

#include <memory>

namespace tespview::tool {

// While one lives, SIGINT and SIGTERM are blocked in the thread that made it and in every
// thread started after it, and a watcher thread of its own takes them: the first sets the flag
// that the command's loop looks at, so that it closes its session and ends; a second one ends
// the process at once with status 130. Made before any other thread starts; the signals'
// former handling comes back when it goes.
class InterruptScope {
  public:
    InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    ~InterruptScope();

    // True once a signal came since the scope began.
    static bool requested();

  private:
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace tespview::tool
