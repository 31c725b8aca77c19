// Sockets whose every receive first asks the exchange's stopper. Shutting a
// socket down ends a blocked read, but not a read loop that keeps receiving
// data: a shut-down socket may go on returning what arrives (Wine's does), so
// a server that talks without end would hold the client. With these, a stop
// ends every read loop over the connection on every platform: the head, the
// chunk lines, the body and a proxy's answer.
#pragma once

#include <string>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

#include "ConnectionStopper.h"

namespace Morvane::UpdateManager {

inline void ThrowIfStopped(const ConnectionStopper& stopper) {
  if (stopper.IsStopped()) throw Poco::Net::ConnectionAbortedException("transfer stopped");
}

// A TCP socket of `family` whose receives throw once `stopper` is stopped.
class StoppableSocketImpl final : public Poco::Net::StreamSocketImpl {
 public:
  StoppableSocketImpl(Poco::Net::SocketAddress::Family family, const ConnectionStopper& stopper)
      : Poco::Net::StreamSocketImpl(family), mStopper(stopper) {}

  using Poco::Net::StreamSocketImpl::receiveBytes;
  int receiveBytes(void* buffer, int length, int flags = 0) override {
    ThrowIfStopped(mStopper);
    return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
  }

 private:
  const ConnectionStopper& mStopper;
};

// TLS over a connected socket, its receives stoppable the same way.
class StoppableSecureSocketImpl final : public Poco::Net::SecureStreamSocketImpl {
 public:
  StoppableSecureSocketImpl(Poco::Net::StreamSocketImpl* plain, Poco::Net::Context::Ptr context,
                            const ConnectionStopper& stopper)
      : Poco::Net::SecureStreamSocketImpl(plain, context), mStopper(stopper) {}

  using Poco::Net::SecureStreamSocketImpl::receiveBytes;
  int receiveBytes(void* buffer, int length, int flags = 0) override {
    ThrowIfStopped(mStopper);
    return Poco::Net::SecureStreamSocketImpl::receiveBytes(buffer, length, flags);
  }

  // The client's handshake, at once (not deferred to the first byte).
  void Handshake() { connectSSL(); }

 private:
  const ConnectionStopper& mStopper;
};

class StoppableSecureSocket final : public Poco::Net::SecureStreamSocket {
 public:
  // TLS to `host` over the connected `plain` socket, verified with `context`;
  // the handshake runs here.
  static StoppableSecureSocket Attach(const Poco::Net::StreamSocket& plain, const std::string& host,
                                      Poco::Net::Context::Ptr context, const ConnectionStopper& stopper) {
    auto* impl =
        new StoppableSecureSocketImpl(static_cast<Poco::Net::StreamSocketImpl*>(plain.impl()), context, stopper);
    StoppableSecureSocket socket(impl);
    socket.setPeerHostName(host);
    impl->Handshake();
    return socket;
  }

 private:
  explicit StoppableSecureSocket(Poco::Net::SocketImpl* impl) : Poco::Net::SecureStreamSocket(impl) {}
};

}  // namespace Morvane::UpdateManager
