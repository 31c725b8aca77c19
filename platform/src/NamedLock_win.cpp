#include <windows.h>

#include "Text_win.h"
#include "platform/NamedLock.h"

namespace Morvane::Platform {

namespace {
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

NamedLock::NamedLock(const std::string& name) {
  // "Local\": the user's session; other sessions have their own updaters.
  const std::wstring system = NarrowToWide("Local\\Morvane.updater." + SafeLockName(name));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, system.c_str());
  if (!mutex) {
    mError = "cannot create the mutex, error " + std::to_string(GetLastError());
    return;
  }
  mHandle = reinterpret_cast<intptr_t>(mutex);
}

NamedLock::~NamedLock() {
  Unlock();
  if (mHandle != -1) CloseHandle(AsHandle(mHandle));
}

bool NamedLock::TryLock() {
  if (mHeld) return true;
  if (mHandle == -1) return false;
  // An abandoned mutex (its holder died) is taken over like a free one.
  const DWORD result = WaitForSingleObject(AsHandle(mHandle), 0);
  mHeld = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  return mHeld;
}

void NamedLock::Unlock() {
  if (!mHeld) return;
  ReleaseMutex(AsHandle(mHandle));
  mHeld = false;
}

}  // namespace Morvane::Platform
