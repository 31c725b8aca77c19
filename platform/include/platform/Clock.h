// Clocks for log time stamps and scope timers.
#pragma once

#include <cstdint>

namespace Morvane::Platform {

// Raw monotonic counter and its ticks per second (QueryPerformanceCounter and
// QueryPerformanceFrequency on Windows, CLOCK_MONOTONIC in nanoseconds here).
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Wall-clock time in 100-nanosecond ticks since 1970-01-01 UTC.
int64_t SystemTimeTicks();

}  // namespace Morvane::Platform
