#include "ConnectionStopper.h"

namespace Morvane::UpdateManager {

void ConnectionStopper::Cancel() {
  std::lock_guard<std::mutex> lock(mMutex);
  mCancelled = true;
  ShutdownRegistered();
}

void ConnectionStopper::ClearCancel() { mCancelled = false; }

bool ConnectionStopper::Break(uint64_t exchange) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (exchange == 0 || exchange != mRunning) return false;
  mBroken = true;
  ShutdownRegistered();
  return true;
}

uint64_t ConnectionStopper::BeginExchange() {
  std::lock_guard<std::mutex> lock(mMutex);
  mBroken = false;
  mRunning = ++mLastExchange;
  return mRunning;
}

void ConnectionStopper::EndExchange() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRunning = 0;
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
