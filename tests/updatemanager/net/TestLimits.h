// The transfer limits the network tests set, and the log lines that say a
// limit ended a transfer.
#pragma once

#include <chrono>

#include <Poco/Timespan.h>

#include "net/TransferLimits.h"

namespace Morvane::Test {

// Far beyond every limit the tests set: reaching it means a limit did not act.
inline constexpr auto kGiveUp = std::chrono::seconds(20);

inline constexpr char kTimeLine[] = "Time limit of 1 s reached, connection closed";
inline constexpr char kSpeedLine[] = "Transfer slower than 1000 bytes/s for 1 s, connection closed";

// One second in all.
inline UpdateManager::TransferLimits TimeLimit() {
  UpdateManager::TransferLimits limits;
  limits.mTimeLimit = Poco::Timespan(1, 0);
  return limits;
}

// Below 1000 bytes/s for one second.
inline UpdateManager::TransferLimits LowSpeed() {
  UpdateManager::TransferLimits limits;
  limits.mLowSpeedBytesPerSecond = 1000;
  limits.mLowSpeedTime = Poco::Timespan(1, 0);
  return limits;
}

}  // namespace Morvane::Test
