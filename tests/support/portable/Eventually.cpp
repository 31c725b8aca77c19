#include "Eventually.h"

#include <thread>

namespace Morvane::Test {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // Asked once more after the deadline, so a slow last step still counts.
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace Morvane::Test
