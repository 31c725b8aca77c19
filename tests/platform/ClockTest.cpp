/*
 * Checks the platform's clocks against the standard library: the performance counter against a
 * timed sleep, the system time against system_clock.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Morvane::Platform;

TEST(ClockTest, PerformanceCounterAdvancesAtItsFrequency) {
  const int64_t frequency = PerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const int64_t before = PerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t elapsed = PerformanceCounter() - before;
  EXPECT_GE(elapsed, frequency / 50);  // at least 20 ms
}

TEST(ClockTest, SystemTimeIsInHundredNanosecondTicks) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t expected = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  // The clocks are read one after the other, so 10,000,000 ticks of 100 ns leave one second either
  // way.
  EXPECT_NEAR(static_cast<double>(SystemTimeTicks()), static_cast<double>(expected), 10000000.0);
}
