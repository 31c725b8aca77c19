// Waiting for what another thread or process does.
#pragma once

#include <chrono>
#include <functional>

namespace Morvane::Test {

// True as soon as `condition` holds, asked every `interval`; false when it
// still does not hold once `deadline` has passed. The deadline only keeps a
// broken build from hanging: it measures nothing, so give it plenty.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20),
                std::chrono::milliseconds interval = std::chrono::milliseconds(5));

}  // namespace Morvane::Test
