// Limits in time of one HTTP exchange, watched from a thread of its own so
// that a server that trickles, stalls or talks without end is given up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "net/TransferLimits.h"

namespace Morvane::UpdateManager {

// Usage: Arm() at the start of an exchange, CountBytes() as bytes come,
// Disarm() at its end. When a limit is broken, the breach action runs once,
// on the watchdog's thread, with the number the exchange was armed with, and
// the exchange is no longer watched.
// Thread rules: Arm, Disarm and destruction by the thread that drives the
// exchange; CountBytes from any thread. Disarm returns only after a breach
// action that had begun has ended. The thread starts with the first Arm
// that has limits and is joined by the destructor.
class TransferWatchdog {
 public:
  // `onBreach` must not throw, nor call back into the watchdog.
  explicit TransferWatchdog(std::function<void(TransferBreach, uint64_t)> onBreach);
  ~TransferWatchdog();
  TransferWatchdog(const TransferWatchdog&) = delete;
  TransferWatchdog& operator=(const TransferWatchdog&) = delete;

  // Starts watching exchange `exchange` with `limits` (nothing when it has none).
  void Arm(const TransferLimits& limits, uint64_t exchange);
  // Stops watching; no breach action runs after it returns.
  void Disarm();
  // Disarms and joins the thread; the watchdog can be armed again after it.
  void Stop();
  // Body bytes received by the exchange.
  void CountBytes(int64_t count) { mBytes.fetch_add(count, std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  // The limit broken at `now`, if any; starts a new speed window when one is over.
  TransferBreach Check(Clock::time_point now);
  // When the next check is due.
  Clock::time_point NextCheck() const;

  std::function<void(TransferBreach, uint64_t)> mOnBreach;
  std::atomic<int64_t> mBytes{0};

  std::mutex mMutex;  // Guards everything below; held while the breach action runs.
  std::condition_variable mWake;
  bool mArmed = false;
  bool mQuit = false;
  TransferLimits mLimits;
  uint64_t mExchange = 0;
  Clock::time_point mStart;
  Clock::time_point mWindowStart;
  int64_t mWindowStartBytes = 0;
  std::thread mThread;
};

}  // namespace Morvane::UpdateManager
