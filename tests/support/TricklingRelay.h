// A TCP relay on 127.0.0.1 in front of a real server, passing what the server
// sends one byte at a time: a TLS handshake (or anything else) that trickles.
//
// Usage:
//   TricklingRelay relay(serverPort, 50, 160);  // 50 ms per byte, for 160 bytes
//   client.SendRequest("https://127.0.0.1:" + std::to_string(relay.Port()) + "/", {});
//
// What the client sends goes on at once. What the server sends comes back
// one byte per interval until that many bytes have passed on a connection,
// then at once, so that a client nothing stops still ends (and a test sees
// it finish instead of hanging). An interval of 0 passes everything at once.
//
// Thread rules: one accept thread and one thread per connection; every public
// operation may be called from any thread. The destructor stops and joins them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Poco::Net {
class ServerSocket;
class StreamSocket;
}  // namespace Poco::Net

namespace Morvane::Test {

class TricklingRelay {
 public:
  TricklingRelay(uint16_t serverPort, int intervalMs, size_t trickledBytes);
  ~TricklingRelay();
  TricklingRelay(const TricklingRelay&) = delete;
  TricklingRelay& operator=(const TricklingRelay&) = delete;

  uint16_t Port() const { return mPort; }
  // Server bytes passed to clients so far, on every connection.
  size_t BytesToClients() const { return mBytesToClients.load(); }
  // Whether a connection got past its trickled bytes (nothing stopped its client).
  bool Released() const { return mReleased.load(); }
  // Connections whose client closed them.
  int ClosedByClient() const { return mClosedByClient.load(); }

 private:
  void AcceptLoop();
  void Relay(Poco::Net::StreamSocket client);

  const uint16_t mServerPort;
  const int mIntervalMs;
  const size_t mTrickledBytes;
  std::unique_ptr<Poco::Net::ServerSocket> mListener;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<size_t> mBytesToClients{0};
  std::atomic<bool> mReleased{false};
  std::atomic<int> mClosedByClient{0};
  std::thread mAcceptThread;
  std::mutex mMutex;  // Guards mThreads.
  std::vector<std::thread> mThreads;
};

}  // namespace Morvane::Test
