/*
 * Reads the POSIX clocks in nanoseconds: the monotonic one for measuring intervals, the real-time
 * one cut down to 100 ns ticks since 1970 for wall time.
 */
#include "platform/Clock.h"

#include <ctime>

namespace Morvane::Platform {

namespace {
int64_t Read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

int64_t PerformanceCounter() { return Read(CLOCK_MONOTONIC); }
int64_t PerformanceFrequency() { return 1000000000; }
int64_t SystemTimeTicks() { return Read(CLOCK_REALTIME) / 100; }

void UtcTimeParts(std::time_t time, std::tm& parts) { gmtime_r(&time, &parts); }

}  // namespace Morvane::Platform
