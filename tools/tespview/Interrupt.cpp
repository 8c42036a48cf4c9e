// The interrupt flag of the long-running commands.
#include "Interrupt.h"

#include <csignal>

namespace tespview::tool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

struct InterruptScope::Saved {
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

InterruptScope::InterruptScope() : saved_(std::make_unique<Saved>()) {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_->oldInt);
    sigaction(SIGTERM, &sa, &saved_->oldTerm);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &saved_->oldInt, nullptr);
    sigaction(SIGTERM, &saved_->oldTerm, nullptr);
}

bool InterruptScope::requested() {
    return g_interrupted != 0;
}

}  // namespace tespview::tool
