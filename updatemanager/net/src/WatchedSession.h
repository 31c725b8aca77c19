// The sessions HttpClient uses: Poco's plain and TLS sessions, whose
// connection a ConnectionStopper can shut down from another thread, whose
// body bytes a TransferWatchdog counts, and whose body can be read in blocks.
#pragma once

#include <ios>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "BodyBlocks.h"
#include "ConnectionStopper.h"
#include "ResponseHead.h"
#include "StoppableSocket.h"
#include "TransferWatchdog.h"

namespace Morvane::UpdateManager {

// A session whose connection the client can shut down from another thread
// and whose body bytes the watchdog counts; its body is also read in blocks.
// The socket is registered with the stopper before the TCP connection is
// made, so the proxy's CONNECT and the TLS handshake, which Poco runs inside
// connect, are under the same stops and limits as the rest of the exchange;
// every receive from it checks the stop first (StoppableSocket.h). The head
// of the answer is read here rather than by Poco, whose loop over interim
// answers has no end.
template <class Base>
class WatchedSession : public Base, public SessionBodyReader {
 public:
  static constexpr bool kSecure = std::is_base_of_v<Poco::Net::HTTPSClientSession, Base>;

  // A plain session to `host`:`port`.
  WatchedSession(ConnectionStopper& stopper, TransferWatchdog& watchdog, const std::string& host, Poco::UInt16 port)
      : Base(host, port), mStopper(stopper), mWatchdog(watchdog) {}
  // A TLS session to `host`:`port`, verified with `context`.
  WatchedSession(ConnectionStopper& stopper, TransferWatchdog& watchdog, const std::string& host, Poco::UInt16 port,
                 Poco::Net::Context::Ptr context)
      : Base(host, port, context), mStopper(stopper), mWatchdog(watchdog), mContext(context) {}

  int ReadBody(char* buffer, std::streamsize length) override { return read(buffer, length); }

  std::ostream& sendRequest(Poco::Net::HTTPRequest& request) override {
    mAnswerBody.reset();
    mRequestStream = nullptr;
    // The last answer said that the server closes the connection.
    if (std::exchange(mMustReconnect, false)) this->close();
    std::ostream& out = Base::sendRequest(request);
    mRequestStream = &out;
    return out;
  }

  std::istream& ReceiveAnswer(Poco::Net::HTTPResponse& response) override {
    if (mRequestStream) mRequestStream->flush();
    mRequestStream = nullptr;
    if (this->networkException()) this->networkException()->rethrow();
    for (int interim = 0;; ++interim) {
      if (interim > kMaxInterimAnswers)
        throw Poco::Net::MessageException("More than " + std::to_string(kMaxInterimAnswers) + " interim answers");
      response.clear();
      std::istringstream head(ReadHeadText([this] { return NextHeadByte(); }));
      response.read(head);
      if (!IsInterimStatus(response.getStatus())) break;
    }
    mMustReconnect = this->getKeepAlive() && !response.getKeepAlive();
    mAnswerBody = BodyStream(response);
    return *mAnswerBody;
  }

 protected:
  // `address` is the proxy's when one is set.
  void connect(const Poco::Net::SocketAddress& address) override {
    ThrowIfStopped();
    // A socket of our own, registered before any byte goes out; the plain
    // connect below uses it rather than making another.
    this->attachSocket(Poco::Net::StreamSocket(new StoppableSocketImpl(address.family(), mStopper)));
    const auto socket = static_cast<Platform::SocketHandle>(this->socket().impl()->sockfd());
    // The network library makes sockets that a started program would inherit.
    Platform::KeepSocketFromChildren(socket);
    mStopper.Register(socket);
    try {
      Poco::Net::HTTPSession::connect(address);
      // A stop that came before the registration found nothing to shut down.
      ThrowIfStopped();
      if constexpr (kSecure) {
        if (IsProxied()) OpenTunnel();
        ThrowIfStopped();
        // The handshake runs here, on the registered socket.
        this->attachSocket(StoppableSecureSocket::Attach(this->socket(), this->getHost(), mContext, mStopper));
      }
    } catch (...) {
      // The session closes the socket on the way out: no stop may reach it then.
      mStopper.Forget();
      throw;
    }
  }

  int read(char* buffer, std::streamsize length) override {
    // Bytes already buffered must not outlive a stop either.
    ThrowIfStopped();
    const int count = Base::read(buffer, length);
    if (count > 0) mWatchdog.CountBytes(count);
    return count;
  }

 private:
  void ThrowIfStopped() const { UpdateManager::ThrowIfStopped(mStopper); }

  // The next byte of the head, -1 at the end of the connection (Poco's get()
  // cannot tell a byte 0xFF from the end).
  int NextHeadByte() {
    if (this->buffered() == 0) this->refill();
    if (this->buffered() == 0) return -1;
    return static_cast<unsigned char>(this->get());
  }

  // The body of `response` as Poco's own receiveResponse would read it.
  std::unique_ptr<std::istream> BodyStream(const Poco::Net::HTTPResponse& response) {
    const int status = response.getStatus();
    if (status < 200 || status == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
        status == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
      return std::make_unique<Poco::Net::HTTPFixedLengthInputStream>(*this, 0);
    if (response.getChunkedTransferEncoding()) return std::make_unique<Poco::Net::HTTPChunkedInputStream>(*this);
    if (response.hasContentLength())
      return std::make_unique<Poco::Net::HTTPFixedLengthInputStream>(*this, response.getContentLength64());
    return std::make_unique<Poco::Net::HTTPInputStream>(*this);
  }

  bool IsProxied() const { return !this->getProxyHost().empty() && !this->bypassProxy(); }

  // Asks the proxy, over the connected socket, for a tunnel to the host.
  void OpenTunnel() {
    Poco::Net::HTTPClientSession tunnel(this->socket());
    // The socket stays ours: taken back before the tunnel's session would close it.
    struct TakeBack {
      Poco::Net::HTTPClientSession& mTunnel;
      ~TakeBack() { mTunnel.detachSocket(); }
    } takeBack{tunnel};
    const std::string target = this->getHost() + ":" + std::to_string(this->getPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_CONNECT, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Host", target);
    request.set("Proxy-Connection", "keep-alive");
    const Poco::Net::HTTPClientSession::ProxyConfig& proxy = this->getProxyConfig();
    if (!proxy.username.empty())
      Poco::Net::HTTPBasicCredentials(proxy.username, proxy.password).proxyAuthenticate(request);
    tunnel.setKeepAlive(true);
    tunnel.sendRequest(request);
    Poco::Net::HTTPResponse response;
    tunnel.receiveResponse(response);
    ThrowIfStopped();
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
      throw Poco::Net::HTTPException("Cannot establish proxy connection", response.getReason());
  }

  ConnectionStopper& mStopper;
  TransferWatchdog& mWatchdog;
  Poco::Net::Context::Ptr mContext;           // Null for a plain session.
  std::ostream* mRequestStream = nullptr;     // Owned by the base session.
  std::unique_ptr<std::istream> mAnswerBody;  // Of the last answer.
  bool mMustReconnect = false;
};

using PlainSession = WatchedSession<Poco::Net::HTTPClientSession>;
using SecureSession = WatchedSession<Poco::Net::HTTPSClientSession>;

}  // namespace Morvane::UpdateManager
