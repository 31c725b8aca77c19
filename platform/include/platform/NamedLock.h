// Locks shared by every process of the current user, named by a text such as
// a product's SKU: a file locked with flock in the user's runtime (or
// settings) folder on POSIX, a named mutex of the user's session on Windows.
// The system releases a lock when its holder ends, however it ends.
//
// Thread rules: an object belongs to one thread, which takes, probes and
// releases it (a Windows mutex is owned by the thread that took it).
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::Platform {

class NamedLock {
 public:
  // Prepares the lock of `name` (any text; only SafeLockName of it reaches
  // the system) without taking it.
  explicit NamedLock(const std::string& name);
  // Releases the lock when held here.
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // False when the system gave no lock object; Error() then says why.
  bool IsUsable() const;
  const std::string& Error() const { return mError; }
  // Takes the lock without waiting; true when it is held here afterwards.
  bool TryLock();
  // Releases the lock when held here.
  void Unlock();
  bool IsHeld() const { return mHeld; }
  // True when someone else holds the lock now (probed by taking and
  // releasing it). False when it is held here or cannot be used.
  bool IsHeldElsewhere();

 private:
  std::string mError;
  bool mHeld = false;
  // The lock file's descriptor (POSIX) or the mutex's handle (Windows); -1: none.
  intptr_t mHandle = -1;
};

// `name` as a lock name: ASCII letters, digits and '-' kept, every other byte
// written as '_' and two hexadecimal digits; a long result is cut and ends
// with a hash of the whole name, so different names give different results.
std::string SafeLockName(const std::string& name);

}  // namespace Morvane::Platform
