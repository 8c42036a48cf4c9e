// Wall clock and millisecond tick, replaceable by tests.
#pragma once

#include <cstdint>

namespace tespview::platform {

struct LocalTime {
    int year;
    int month;  // 1..12
    int day;
    int hour;
    int minute;
    int second;
    int millisecond;
};

LocalTime localTimeNow();
// Milliseconds of a steady clock, wrapping modulo 2^32.
uint32_t tickMs();

// Test seams: a null function restores the real clock.
using LocalTimeSource = LocalTime (*)();
using TickSource = uint32_t (*)();
void setLocalTimeSource(LocalTimeSource source);
void setTickSource(TickSource source);

}  // namespace tespview::platform
