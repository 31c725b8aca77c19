// Stops the exchange of an HTTP client from another thread by shutting its
// socket down, which no blocked read or wait survives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Socket.h"

namespace Morvane::UpdateManager {

// Each exchange has a number; a break names the exchange it is meant for, so
// that a late break of an exchange already over touches nothing.
// Thread rules: Register, Forget, BeginExchange and EndExchange by the thread
// that drives the client; Cancel, ClearCancel and Break from any thread. A
// socket is shut down only while registered, and the driver forgets it before
// closing it, so the handle never names a socket it does not own.
class ConnectionStopper {
 public:
  // Stops the running exchange and refuses every later one until ClearCancel.
  void Cancel();
  void ClearCancel();

  // Stops exchange `exchange` only (a limit was broken); false, and nothing
  // done, when another one runs, or none.
  bool Break(uint64_t exchange);
  // A new exchange starts: returns its number (never 0); a break of the
  // previous one no longer counts.
  uint64_t BeginExchange();
  // The running exchange is over: no break reaches it any more.
  void EndExchange();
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
  std::mutex mMutex;  // Guards the four below.
  uint64_t mLastExchange = 0;
  uint64_t mRunning = 0;  // 0: no exchange runs.
  bool mRegistered = false;
  Platform::SocketHandle mSocket = 0;
};

}  // namespace Morvane::UpdateManager
