// One updater per product at a time. The updater that works for a product
// holds its run lock; an updater that wants to take over from a running
// background download holds the product's stop lock while it waits, and the
// background download, which watches that lock, stops and lets go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/NamedLock.h"

namespace Morvane::Updater {

// Thread rules: one thread owns the object (see NamedLock).
class ProductRunLock {
 public:
  // Prepares the two locks of `sku`; takes nothing.
  explicit ProductRunLock(const std::string& sku);

  // False when the system gave no lock; Error() says why.
  bool IsUsable() const { return mRun.IsUsable() && mStop.IsUsable(); }
  std::string Error() const { return mRun.IsUsable() ? mStop.Error() : mRun.Error(); }

  // Takes the run lock without waiting (a background download's start).
  bool TryTake() { return mRun.TryLock(); }
  // Takes the run lock, asking its holder to stop and waiting up to
  // `timeout` for it to let go. True when held afterwards.
  bool TakeOver(std::chrono::milliseconds timeout);
  // True when another updater waits to take over.
  bool StopRequested() { return mStop.IsHeldElsewhere(); }

 private:
  Platform::NamedLock mRun;
  Platform::NamedLock mStop;
};

// Watches, from a thread of its own, whether another updater asks to take
// over, while the owner of the ProductRunLock is blocked in a request; calls
// `onStop` (from that thread) once when it does. Stops watching and joins on
// destruction.
class StopWatcher {
 public:
  StopWatcher(const std::string& sku, std::function<void()> onStop);
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // True once `onStop` was called.
  bool Fired() const { return mFired; }

 private:
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mDone = false;
  std::atomic<bool> mFired{false};
  std::thread mThread;
};

// How long the exit-time run waits for a background download to let go; it
// stops within a fraction of a second, so this only ends a hung holder's wait.
inline constexpr std::chrono::seconds kTakeOverTimeout(30);

}  // namespace Morvane::Updater
