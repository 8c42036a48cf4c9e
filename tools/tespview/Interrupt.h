// Ctrl-C and termination requests for the commands that run until they are stopped.
#pragma once

#include <memory>

namespace tespview::tool {

// While one lives, SIGINT and SIGTERM only set a flag that the command's loop looks at; the
// handlers that were there before come back when it goes.
class InterruptScope {
  public:
    InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    ~InterruptScope();

    // True once a signal came since the scope began.
    static bool requested();

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace tespview::tool
