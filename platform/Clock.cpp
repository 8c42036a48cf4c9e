/*
 * Supplies local time and a millisecond tick, each from a replaceable function held in an atomic
 * pointer, or from the system clocks while that pointer is null.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace tespview::platform {

namespace {
std::atomic<LocalTimeSource> g_localTime{nullptr};
std::atomic<TickSource> g_tick{nullptr};

LocalTime realLocalTime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Uses the same now as the seconds, so both describe one instant.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

uint32_t realTick() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits. Unsigned subtraction still measures across a wrap: 5 -
    // 0xFFFFFFFE gives 7.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

LocalTime localTimeNow() {
    // Loaded once, so a reset between the test and the call cannot lead to calling null.
    LocalTimeSource s = g_localTime.load();
    return s != nullptr ? s() : realLocalTime();
}

uint32_t tickMs() {
    TickSource s = g_tick.load();
    return s != nullptr ? s() : realTick();
}

void setLocalTimeSource(LocalTimeSource source) { g_localTime.store(source); }
void setTickSource(TickSource source) { g_tick.store(source); }

}  // namespace tespview::platform
