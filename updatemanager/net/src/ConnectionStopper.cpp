#include "ConnectionStopper.h"

namespace Morvane::UpdateManager {

void ConnectionStopper::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCancelled = true;
  ShutdownRegistered();
}

void ConnectionStopper::ClearCancel() { mCancelled = false; }

void ConnectionStopper::Break() {
  std::lock_guard<std::mutex> lock(mMutex);
  mBroken = true;
  ShutdownRegistered();
}

void ConnectionStopper::Register(Platform::SocketHandle socket) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRegistered = true;
  mSocket = socket;
  if (IsStopped()) ShutdownRegistered();
}

void ConnectionStopper::Forget() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRegistered = false;
}

void ConnectionStopper::ShutdownRegistered() {
  if (mRegistered) Platform::ShutdownSocket(mSocket);
}

}  // namespace Morvane::UpdateManager
