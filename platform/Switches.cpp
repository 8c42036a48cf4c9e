/*
 * Holds process-wide settings that any thread may read or change: atomics for the single values, a
 * mutex for the directory text.
 */
#include "platform/Switches.h"

#include <atomic>
#include <mutex>

#include "platform/TextConversion.h"

namespace tespview::platform {

namespace {
std::atomic<int16_t> g_trace{0};
std::atomic<bool> g_pictures{false};
std::atomic<TraceNotifier> g_notifier{nullptr};

// Built on first use, so it also works when called during static initialization elsewhere.
std::mutex& directoryMutex() {
    static std::mutex m;
    return m;
}
std::string& directoryText() {
    static std::string s;
    return s;
}
}  // namespace

void setTraceSwitch(int16_t value) { g_trace.store(value); }
int16_t traceSwitch() { return g_trace.load(); }

void setPictureSwitch(bool on) { g_pictures.store(on); }
bool pictureSwitch() { return g_pictures.load(); }

void setPictureDirectory(std::string_view directory) {
    std::lock_guard<std::mutex> g(directoryMutex());
    directoryText().assign(utf8CutBytes(directory, kMaxPictureDirectory));
}

std::string pictureDirectory() {
    std::lock_guard<std::mutex> g(directoryMutex());
    return directoryText();
}

void setTraceNotifier(TraceNotifier notifier) { g_notifier.store(notifier); }

void notifyTrace(int wParam) {
    // Loaded once, so the null test and the call see the same pointer even if setTraceNotifier
    // runs in between.
    TraceNotifier n = g_notifier.load();
    if (n != nullptr) {
        n(wParam);
    }
}

}  // namespace tespview::platform
