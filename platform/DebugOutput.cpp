/*
 * Sends debug text to one process-wide sink, or to standard error when none is set, with a mutex
 * guarding both use and replacement.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace tespview::platform {

namespace {
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> s;
    return s;
}
}  // namespace

void outputDebugString(std::string_view text) {
    std::lock_guard<std::mutex> g(sinkMutex());
    if (sink()) {
        // Runs with the mutex held, and that mutex is not recursive, so a sink must not call
        // outputDebugString or setDebugOutputSink.
        sink()(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

void setDebugOutputSink(std::function<void(std::string_view)> s) {
    std::lock_guard<std::mutex> g(sinkMutex());
    sink() = std::move(s);
}

}  // namespace tespview::platform
