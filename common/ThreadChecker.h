// Checks at run time that an object's thread rules hold: the operations that
// its header reserves to one owning thread are called on that thread only.
// The checks are on in Debug builds and with -DUPDATER_THREAD_CHECKS=ON;
// otherwise they compile to nothing.
#pragma once

#include <atomic>
#include <thread>

namespace Morvane {

inline constexpr bool kThreadChecksEnabled = UPDATER_THREAD_CHECKS != 0;

// Remembers the thread that owns an object: the first one that asks after
// construction or after Detach().
// Thread rules: any thread may call either operation.
class ThreadChecker {
 public:
  // True on the owning thread; the first caller becomes the owner.
  bool CalledOnOwnerThread() const;
  // The next caller becomes the owner (an object handed to another thread).
  void Detach() { mOwner.store(std::thread::id(), std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::thread::id> mOwner{std::thread::id()};
};

// Reports a broken thread rule (one log line naming the place) and aborts:
// such a call races with the owner and must never ship.
[[noreturn]] void ThreadRuleBroken(const char* file, int line);

}  // namespace Morvane

// In a public operation of an object with a ThreadChecker member `checker`.
#define MORVANE_CHECK_OWNER_THREAD(checker)                                    \
  do {                                                                         \
    if (::Morvane::kThreadChecksEnabled && !(checker).CalledOnOwnerThread()) { \
      ::Morvane::ThreadRuleBroken(__FILE__, __LINE__);                         \
    }                                                                          \
  } while (false)
