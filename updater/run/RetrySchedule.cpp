/*
 * Scales a uniform figure into a wait, and supplies the default source of such figures.
 */
#include "RetrySchedule.h"

#include <algorithm>
#include <memory>
#include <random>

namespace Morvane::Updater {

namespace {

// Figures outside [0, 1) from a lying source stay within the bounds.
double Clamped(double unit) { return std::clamp(unit, 0.0, 1.0); }

}  // namespace

std::chrono::milliseconds ResumeBackoff(int attempt, double unit) {
  std::chrono::milliseconds bound = kFirstResumeBackoff;
  // Attempt 3 gives 4000 ms; attempt 6 reaches 32000, cut to 30000 below. Stopping at the limit
  // keeps a large attempt from overflowing.
  for (int i = 1; i < attempt && bound < kLongestResumeBackoff; ++i) bound *= 2;
  bound = std::min(bound, kLongestResumeBackoff);
  return std::chrono::milliseconds(static_cast<int64_t>(Clamped(unit) * static_cast<double>(bound.count())));
}

std::chrono::milliseconds PrefetchSpread(double unit) {
  return std::chrono::milliseconds(
      static_cast<int64_t>(Clamped(unit) * static_cast<double>(kLongestPrefetchSpread.count())));
}

RandomSource SystemRandomSource() {
  // Copies of the returned function share this generator, so they continue one sequence instead of
  // repeating it.
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
}

}  // namespace Morvane::Updater
