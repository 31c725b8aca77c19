// Clocks for log time stamps and scope timers.
#pragma once

#include <cstdint>
#include <ctime>

namespace Morvane::Platform {

// Raw monotonic counter and its ticks per second (QueryPerformanceCounter and
// QueryPerformanceFrequency on Windows, CLOCK_MONOTONIC in nanoseconds here).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Wall-clock time in 100-nanosecond ticks since 1970-01-01 UTC.
int64_t SystemTimeTicks();

// The calendar parts of `time` in UTC (thread-safe, unlike std::gmtime).
void UtcTimeParts(std::time_t time, std::tm& parts);

}  // namespace Morvane::Platform
