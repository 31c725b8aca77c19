// Stops the exchange of an HTTP client from another thread by shutting its
// socket down, which no blocked read or wait survives.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/Socket.h"

namespace Morvane::UpdateManager {

// Thread rules: Register, Forget and BeginExchange by the thread that drives
// the client; Cancel, ClearCancel and Break from any thread. A socket is
// shut down only while registered, and the driver forgets it before closing
// it, so the handle never names a socket it does not own.
class ConnectionStopper {
 public:
  // Stops the running exchange and refuses every later one until ClearCancel.
  void Cancel();
  void ClearCancel();

  // Stops the running exchange only (a limit was broken).
  void Break();
  // A new exchange starts: a break of the previous one no longer counts.
  void BeginExchange() { mBroken = false; }
  // True when the running exchange was cancelled or broken.
  bool IsStopped() const { return mCancelled.load() || mBroken.load(); }

  // The connection's socket is open (shut down at once when already stopped).
  void Register(Platform::SocketHandle socket);
  // The socket is about to be closed.
  void Forget();

 private:
  void ShutdownRegistered();

  std::atomic<bool> mCancelled{false};
  std::atomic<bool> mBroken{false};
  std::mutex mMutex;  // Guards the two below.
  bool mRegistered = false;
  Platform::SocketHandle mSocket = 0;
};

}  // namespace Morvane::UpdateManager
