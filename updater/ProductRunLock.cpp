#include "ProductRunLock.h"

#include <thread>

namespace Morvane::Updater {

namespace {
constexpr std::chrono::milliseconds kRetryInterval(50);
}  // namespace

ProductRunLock::ProductRunLock(const std::string& sku) : mRun(sku + "\n.run"), mStop(sku + "\n.stop") {}

bool ProductRunLock::TakeOver(std::chrono::milliseconds timeout) {
  if (mRun.TryLock()) return true;
  // Held by whoever waits, so the holder sees the request for as long as it lasts.
  const bool asked = mStop.TryLock();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool taken = false;
  while (!(taken = mRun.TryLock()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kRetryInterval);
  if (asked) mStop.Unlock();
  return taken;
}

}  // namespace Morvane::Updater
