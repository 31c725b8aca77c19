#include "ProductRunLock.h"

#include <thread>

namespace Morvane::Updater {

namespace {
constexpr std::chrono::milliseconds kRetryInterval(50);
// How often a watcher looks at the stop lock; the taking-over run waits 30 s.
constexpr std::chrono::milliseconds kWatchInterval(100);

std::string RunLockName(const std::string& sku) { return sku + "\n.run"; }
std::string StopLockName(const std::string& sku) { return sku + "\n.stop"; }
}  // namespace

ProductRunLock::ProductRunLock(const std::string& sku) : mRun(RunLockName(sku)), mStop(StopLockName(sku)) {}

StopWatcher::StopWatcher(const std::string& sku, std::function<void()> onStop)
    : mThread([this, name = StopLockName(sku), onStop = std::move(onStop)] {
        // The lock object belongs to this thread alone.
        Platform::NamedLock stop(name);
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mDone) {
          if (stop.IsUsable() && stop.IsHeldElsewhere()) {
            mFired = true;
            lock.unlock();
            try {
              onStop();
            } catch (...) {
              // Nothing may leave the thread; the request then ends by its own limits.
            }
            return;
          }
          mWake.wait_for(lock, kWatchInterval);
        }
      }) {}

StopWatcher::~StopWatcher() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mDone = true;
  }
  mWake.notify_all();
  mThread.join();
}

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
