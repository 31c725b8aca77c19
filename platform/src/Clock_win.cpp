/*
 * Reads the Windows clocks: a performance count that gives seconds only when divided by its
 * frequency, and the system time in 100 ns ticks, moved to the 1970 origin.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace Morvane::Platform {

namespace {
// 100 ns ticks from 1601-01-01 (FILETIME) to 1970-01-01, the origin used on every platform.
constexpr int64_t kUnixEpochInFileTime = 116444736000000000;
}  // namespace

int64_t PerformanceCounter() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

int64_t SystemTimeTicks() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // A FILETIME of 116444736010000000 gives 10000000, one second after the origin.
  return static_cast<int64_t>(ticks.QuadPart) - kUnixEpochInFileTime;
}

void UtcTimeParts(std::time_t time, std::tm& parts) { gmtime_s(&parts, &time); }

}  // namespace Morvane::Platform
