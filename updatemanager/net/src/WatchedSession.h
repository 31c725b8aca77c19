// The sessions HttpClient uses: Poco's plain and TLS sessions, whose
// connection a ConnectionStopper can shut down from another thread, whose
// body bytes a TransferWatchdog counts, and whose body can be read in blocks.
#pragma once

#include <ios>
#include <utility>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include "BodyBlocks.h"
#include "ConnectionStopper.h"
#include "TransferWatchdog.h"

namespace Morvane::UpdateManager {

// A session whose connection the client can shut down from another thread
// and whose body bytes the watchdog counts; its body is also read in blocks.
template <class Base>
class WatchedSession : public Base, public SessionBodyReader {
 public:
  template <class... Args>
  WatchedSession(ConnectionStopper& stopper, TransferWatchdog& watchdog, Args&&... args)
      : Base(std::forward<Args>(args)...), mStopper(stopper), mWatchdog(watchdog) {}

  int ReadBody(char* buffer, std::streamsize length) override { return read(buffer, length); }

 protected:
  void connect(const Poco::Net::SocketAddress& address) override {
    ThrowIfStopped();
    Base::connect(address);
    mStopper.Register(static_cast<Platform::SocketHandle>(this->socket().impl()->sockfd()));
  }

  int read(char* buffer, std::streamsize length) override {
    // Bytes already buffered must not outlive a stop either.
    ThrowIfStopped();
    const int count = Base::read(buffer, length);
    if (count > 0) mWatchdog.CountBytes(count);
    return count;
  }

 private:
  void ThrowIfStopped() const {
    if (mStopper.IsStopped()) throw Poco::Net::ConnectionAbortedException("transfer stopped");
  }

  ConnectionStopper& mStopper;
  TransferWatchdog& mWatchdog;
};

using PlainSession = WatchedSession<Poco::Net::HTTPClientSession>;
using SecureSession = WatchedSession<Poco::Net::HTTPSClientSession>;

}  // namespace Morvane::UpdateManager
