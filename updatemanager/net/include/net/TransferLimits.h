// Limits in time of one HTTP exchange, as HttpClient::SetTransferLimits
// takes them, and the limit a given-up exchange broke.
#pragma once

#include <cstdint>

#include <Poco/Timespan.h>

namespace Morvane::UpdateManager {

// What one exchange (request, head and body) may take; zero values mean no limit.
struct TransferLimits {
  Poco::Timespan mTimeLimit;            // The whole exchange.
  int64_t mLowSpeedBytesPerSecond = 0;  // Body bytes per second below which...
  Poco::Timespan mLowSpeedTime;         // ...for this long the exchange is given up.

  bool Any() const { return mTimeLimit > 0 || (mLowSpeedBytesPerSecond > 0 && mLowSpeedTime > 0); }
};

// The limit an exchange broke.
enum class TransferBreach { None, TimeLimit, LowSpeed };

}  // namespace Morvane::UpdateManager
