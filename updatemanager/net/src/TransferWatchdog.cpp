/*
 * Runs a loop on a background thread that sleeps until the nearest deadline, tests the time and
 * speed limits, and reports a broken one through the callback. Arm records the clock and byte
 * count as baselines and wakes the loop, which looks at the shared state again after each wake.
 * One mutex guards that state; the byte counter is atomic, so counting never waits for a check.
 */
#include "TransferWatchdog.h"

namespace Morvane::UpdateManager {

namespace {

std::chrono::microseconds Duration(const Poco::Timespan& span) {
  return std::chrono::microseconds(span.totalMicroseconds());
}

}  // namespace

TransferWatchdog::TransferWatchdog(std::function<void(TransferBreach, uint64_t)> onBreach)
    : mOnBreach(std::move(onBreach)) {}

TransferWatchdog::~TransferWatchdog() { Stop(); }

void TransferWatchdog::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = false;
    mQuit = true;
  }
  mWake.notify_all();
  // Joined without the mutex, which Run needs to see mQuit and leave.
  if (mThread.joinable()) mThread.join();
  std::lock_guard<std::mutex> lock(mMutex);
  // Cleared so that a thread started by a later Arm does not quit at once.
  mQuit = false;
}

void TransferWatchdog::Arm(const TransferLimits& limits, uint64_t exchange) {
  std::lock_guard<std::mutex> lock(mMutex);
  mArmed = limits.Any();
  if (!mArmed) return;
  mLimits = limits;
  mExchange = exchange;
  mStart = mWindowStart = Clock::now();
  // The counter runs on across exchanges, so speed is measured from this baseline.
  mWindowStartBytes = mBytes.load();
  if (!mThread.joinable()) mThread = std::thread([this] { Run(); });
  mWake.notify_all();
}

void TransferWatchdog::Disarm() {
  std::lock_guard<std::mutex> lock(mMutex);
  mArmed = false;
  mWake.notify_all();
}

void TransferWatchdog::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mQuit) {
    if (!mArmed) {
      mWake.wait(lock);
      continue;
    }
    const TransferBreach breach = Check(Clock::now());
    if (breach == TransferBreach::None) {
      mWake.wait_until(lock, NextCheck());
      continue;
    }
    // Disarmed first, so one Arm gives at most one breach.
    mArmed = false;
    mOnBreach(breach, mExchange);
  }
}

TransferBreach TransferWatchdog::Check(Clock::time_point now) {
  if (mLimits.mTimeLimit > 0 && now - mStart >= Duration(mLimits.mTimeLimit)) return TransferBreach::TimeLimit;
  if (mLimits.mLowSpeedBytesPerSecond <= 0 || mLimits.mLowSpeedTime <= 0) return TransferBreach::None;
  const auto window = Duration(mLimits.mLowSpeedTime);
  if (now - mWindowStart < window) return TransferBreach::None;
  const int64_t bytes = mBytes.load() - mWindowStartBytes;
  // The least the window had to bring, rounded up: "under L bytes/s for T".
  const int64_t least =
      (mLimits.mLowSpeedBytesPerSecond * mLimits.mLowSpeedTime.totalMicroseconds() + 999999) / 1000000;
  // With 3 bytes/s over 0.5 s, least is 2: one byte breaks the limit, two pass.
  if (bytes < least) return TransferBreach::LowSpeed;
  mWindowStart = now;
  // Advances by the bytes just judged; any that arrived since the load count for the next window.
  mWindowStartBytes += bytes;
  return TransferBreach::None;
}

TransferWatchdog::Clock::time_point TransferWatchdog::NextCheck() const {
  Clock::time_point next = Clock::time_point::max();
  if (mLimits.mTimeLimit > 0) next = mStart + Duration(mLimits.mTimeLimit);
  if (mLimits.mLowSpeedBytesPerSecond > 0 && mLimits.mLowSpeedTime > 0)
    next = std::min(next, mWindowStart + Duration(mLimits.mLowSpeedTime));
  return next;
}

}  // namespace Morvane::UpdateManager
