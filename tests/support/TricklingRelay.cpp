/*
 * Accepts loopback connections and relays each one to the server port on a thread of its own,
 * slowing only the server's answers. Every connection keeps its own buffers and trickle count,
 * while the counters and the stop flag are atomics shared by all. The loops poll with a short
 * timeout instead of blocking, so that they notice the stop flag and the destructor can join them.
 */
#include "TricklingRelay.h"

#include <chrono>
#include <string>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace Morvane::Test {

namespace {

// 5 ms, given in microseconds. It bounds how long an idle poll delays noticing mStop, and also how
// finely bytes can be paced.
const Poco::Timespan kPollInterval(0, 5 * 1000);

// One side's bytes, or false when it closed (or failed).
bool Receive(Poco::Net::StreamSocket& socket, std::string& into) {
  char buffer[4096];
  const int count = socket.receiveBytes(buffer, sizeof buffer);
  if (count <= 0) return false;
  into.append(buffer, static_cast<size_t>(count));
  return true;
}

bool SendAll(Poco::Net::StreamSocket& socket, const std::string& data) {
  return data.empty() || socket.sendBytes(data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
}

}  // namespace

TricklingRelay::TricklingRelay(uint16_t serverPort, int intervalMs, size_t trickledBytes)
    : mServerPort(serverPort), mIntervalMs(intervalMs), mTrickledBytes(trickledBytes) {
  // Port 0 lets the system choose a free port, which is read back on the next line.
  mListener = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0));
  mPort = mListener->address().port();
  // Started last, since the loop uses the listener set up above.
  mAcceptThread = std::thread([this] { AcceptLoop(); });
}

TricklingRelay::~TricklingRelay() {
  mStop = true;
  // The accept thread goes first: after this join nothing can add to mThreads while its threads
  // are joined.
  mAcceptThread.join();
  std::lock_guard<std::mutex> lock(mMutex);
  for (std::thread& thread : mThreads) thread.join();
}

void TricklingRelay::AcceptLoop() {
  while (!mStop) {
    try {
      if (!mListener->poll(kPollInterval, Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket client = mListener->acceptConnection();
      std::lock_guard<std::mutex> lock(mMutex);
      // The lambda copies the socket; Poco copies share one reference-counted handle, so the
      // connection stays open after `client` goes out of scope here.
      mThreads.emplace_back([this, client] { Relay(client); });
    } catch (const std::exception&) {
      // A failed accept: wait for the next one.
    }
  }
}

void TricklingRelay::Relay(Poco::Net::StreamSocket client) {
  using Clock = std::chrono::steady_clock;
  try {
    Poco::Net::StreamSocket server(Poco::Net::SocketAddress("127.0.0.1", mServerPort));
    std::string toServer;
    std::string toClient;
    size_t passed = 0;
    Clock::time_point nextByte = Clock::now() + std::chrono::milliseconds(mIntervalMs);
    bool serverOpen = true;
    while (!mStop) {
      if (client.poll(kPollInterval, Poco::Net::Socket::SELECT_READ)) {
        if (!Receive(client, toServer)) {
          ++mClosedByClient;
          return;
        }
      }
      if (!SendAll(server, toServer)) return;
      toServer.clear();
      // Once the server has closed it is no longer polled, but bytes already buffered still
      // trickle to the client before the connection ends.
      if (serverOpen && server.poll(kPollInterval, Poco::Net::Socket::SELECT_READ))
        serverOpen = Receive(server, toClient);
      if (toClient.empty()) {
        if (!serverOpen) return;
        continue;
      }
      // The limit counts per connection: with 50 ms and 160 bytes, the trickle lasts at least 160
      // * 50 ms = 8 seconds.
      const bool trickling = mIntervalMs > 0 && passed < mTrickledBytes;
      if (!trickling) {
        if (mIntervalMs > 0) mReleased = true;
        if (!SendAll(client, toClient)) return;
        mBytesToClients += toClient.size();
        passed += toClient.size();
        toClient.clear();
        continue;
      }
      // Not due yet: the loop goes round again, so the client's bytes keep flowing to the server
      // meanwhile.
      if (Clock::now() < nextByte) continue;
      if (!SendAll(client, toClient.substr(0, 1))) return;
      toClient.erase(0, 1);
      ++passed;
      ++mBytesToClients;
      // Timed from this send, so a late byte is not followed by a burst to catch up.
      nextByte = Clock::now() + std::chrono::milliseconds(mIntervalMs);
    }
  } catch (const std::exception&) {
    // A side reset or refused: the relayed connection ends.
  }
}

}  // namespace Morvane::Test
