// The interrupt flag of the long-running commands, set by a thread that waits for the signals.
#include "Interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include "ExitStatus.h"

namespace tespview::tool {

namespace {

// Written by the watcher thread and read by the command's thread, hence atomic. It belongs to the
// process and not to a scope, so requested() needs no object.
std::atomic<bool> g_interrupted{false};

// Blocking and waiting share this set: sigtimedwait is meant for signals that are blocked.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

struct InterruptScope::Watcher {
    sigset_t oldMask{};
    std::atomic<bool> stop{false};
    std::thread thread;

    void run() {
        const sigset_t set = stopSignals();
        // A tenth of a second. The wait is cut into slices so that the watcher sees stop, and the
        // destructor's join takes about that long at most.
        const timespec slice{0, 100 * 1000 * 1000};
        while (!stop.load()) {
            if (sigtimedwait(&set, nullptr, &slice) < 0)
                continue;
            // exchange returns the former value: false for the first signal, which sets the flag,
            // and true for the next, which leaves.
            if (g_interrupted.exchange(true)) {
                static const char kMessage[] = "tespview: interrupted again, leaving at once\n";
                [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
                ::_exit(kExitInterrupted);
            }
        }
    }
};

InterruptScope::InterruptScope() : watcher_(std::make_unique<Watcher>()) {
    g_interrupted = false;
    const sigset_t set = stopSignals();
    // Blocked before the watcher starts, because a new thread inherits the mask of its maker.
    pthread_sigmask(SIG_BLOCK, &set, &watcher_->oldMask);
    watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

InterruptScope::~InterruptScope() {
    watcher_->stop = true;
    watcher_->thread.join();
    pthread_sigmask(SIG_SETMASK, &watcher_->oldMask, nullptr);
}

bool InterruptScope::requested() {
    return g_interrupted.load();
}

}  // namespace tespview::tool
