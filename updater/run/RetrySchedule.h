// When an installation asks a server again: the waits that spread a fleet's
// requests out, as pure functions of a uniform random figure so that tests
// and the fleet simulation (bench/) drive them with their own sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace Morvane::Updater {

// A uniform figure in [0, 1) per call.
using RandomSource = std::function<double()>;

// The first resume waits up to this long, each later one up to twice the
// one before, never more than kLongestResumeBackoff.
inline constexpr std::chrono::milliseconds kFirstResumeBackoff(1000);
inline constexpr std::chrono::milliseconds kLongestResumeBackoff(30000);
// A download answered busy for at most this long waits in the run; a longer
// pause ends the run.
inline constexpr std::chrono::seconds kLongestBusyWait(30);
// A prefetch waits up to this long before its first request.
inline constexpr std::chrono::milliseconds kLongestPrefetchSpread(60000);

// The wait before resume number `attempt` (1 for the first): full jitter,
// `unit` times the exponential bound.
[[nodiscard]] std::chrono::milliseconds ResumeBackoff(int attempt, double unit);

// The prefetch's wait before its first request: `unit` times kLongestPrefetchSpread.
[[nodiscard]] std::chrono::milliseconds PrefetchSpread(double unit);

// Uniform figures from a generator seeded by the system; one generator per
// source, not safe to share between threads.
[[nodiscard]] RandomSource SystemRandomSource();

}  // namespace Morvane::Updater
