// The process-wide worker that runs install and uninstall jobs one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "CSingleton.h"

namespace Morvane::UpdateManager {

class Installer;

// Bounded lock-free queue for exactly one producer thread and one consumer
// thread. kSlots slots hold at most kSlots - 1 entries. The producer stores the
// slot, then publishes the write index (release); the consumer reads the slot,
// then publishes the read index (release); each side acquires the other's index.
template <class T, size_t kSlots>
class SpscRing {
 public:
  static constexpr size_t kCapacity = kSlots - 1;

  // Producer only. False when full.
  bool Push(T value) {
    const size_t write = mWrite.load(std::memory_order_relaxed);
    const size_t next = (write + 1) % kSlots;
    if (next == mRead.load(std::memory_order_acquire)) return false;
    mSlots[write] = value;
    mWrite.store(next, std::memory_order_release);
    return true;
  }

  // Consumer only. False when empty.
  bool Pop(T& value) {
    const size_t read = mRead.load(std::memory_order_relaxed);
    if (read == mWrite.load(std::memory_order_acquire)) return false;
    value = mSlots[read];
    mRead.store((read + 1) % kSlots, std::memory_order_release);
    return true;
  }

  // Consumer only (a producer's view may already be stale).
  bool Empty() const { return mRead.load(std::memory_order_relaxed) == mWrite.load(std::memory_order_acquire); }

  // Consumer only: entries waiting; more may arrive at any time.
  size_t Size() const {
    const size_t read = mRead.load(std::memory_order_relaxed);
    return (mWrite.load(std::memory_order_acquire) + kSlots - read) % kSlots;
  }

 private:
  // The two indices live on separate cache lines, so producer and consumer do
  // not invalidate each other's line on every operation.
  alignas(64) std::atomic<size_t> mWrite{0};
  alignas(64) std::atomic<size_t> mRead{0};
  alignas(64) T mSlots[kSlots]{};
};

// Runs each pushed Installer's job (install or uninstall, by its status) on
// one worker thread and hands the same pointer back through Pop.
// Thread rules: one thread (the manager's) calls Push and Pop; the worker is
// the other end of both queues. Between Push and the Pop of the same pointer
// only the worker writes the Installer. Instance and Destroy are serialised by
// CSingleton's mutex; Destroy must not be called from the worker itself.
class InstallThread : public CSingleton<InstallThread> {
 public:
  static constexpr size_t kQueueSlots = 129;

  // Starts the worker; throws std::system_error when it cannot be started.
  InstallThread();
  // Stops the worker after the job it is running (queued jobs are dropped)
  // and joins it; this can wait for an installer process to exit.
  ~InstallThread() override;

  // Queues a job. False for null (nothing logged) and when 128 jobs are
  // already queued (logged; the job will not run).
  bool Push(Installer* installer);

  // Takes the next finished job; null when none is waiting.
  Installer* Pop();

  // Finished jobs waiting for Pop (the popping thread only).
  size_t FinishedCount() const { return mDone.Size(); }

 private:
  void WorkerLoop();
  // Idles up to 500 ms; a Push or the stop request ends the wait early.
  void IdleWait();
  static void RunJob(Installer& installer);

  std::atomic<bool> mStop{false};
  SpscRing<Installer*, kQueueSlots> mJobs;
  SpscRing<Installer*, kQueueSlots> mDone;
  // Only for waking the idle worker; never held on the hand-over path.
  std::mutex mIdleMutex;
  std::condition_variable mIdle;
  std::thread mThread;
};

}  // namespace Morvane::UpdateManager
