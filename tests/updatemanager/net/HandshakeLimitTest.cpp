// The connection's own stages (TCP connect, a proxy's CONNECT, the TLS
// handshake) under the same limits and stops as the rest of an exchange, and
// a breach that can reach only the exchange it was meant for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "BoundedWait.h"
#include "ConnectionStopper.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "LoopbackProcess.h"
#include "TestCertificates.h"
#include "TestContent.h"
#include "TestLimits.h"
#include "TransferWatchdog.h"
#include "TricklingRelay.h"
#include "net/HttpClient.h"
#include "net/SSLContextInitializer.h"

using Morvane::Test::AwaitOrEnd;
using Morvane::Test::Digits;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::FreeLoopbackPort;
using Morvane::Test::kGiveUp;
using Morvane::Test::kSpeedLine;
using Morvane::Test::kTimeLine;
using Morvane::Test::LogCapture;
using Morvane::Test::LoopbackProcess;
using Morvane::Test::LowSpeed;
using Morvane::Test::TestCertificates;
using Morvane::Test::TimeLimit;
using Morvane::Test::TricklingRelay;
using Poco::Morvane::SSLContextInitializer;
using namespace Morvane::UpdateManager;

namespace {

// The relay's pace: a handshake needs far more than kTrickled bytes from the
// server, so a client ended within them was ended by a limit or a cancel;
// past them (8 s) the relay lets everything through and an unstopped client
// completes, which the tests then see.
const int kByteIntervalMs = 50;
const size_t kTrickled = 160;

TransferLimits NoLimits() { return {}; }

std::string RelayUrl(const TricklingRelay& relay, const std::string& target) {
  return "https://127.0.0.1:" + std::to_string(relay.Port()) + target;
}

// A real TLS server: `openssl s_server` with the test CA's certificate for
// 127.0.0.1, answering each GET with its status page.
class OpenSslServer {
 public:
  OpenSslServer() {
    const TestCertificates& certificates = TestCertificates::Instance();
    const int port = FreeLoopbackPort();
    mStarted = mProcess.Start("openssl",
                              {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                               certificates.ValidCertificateFile(), "-key", certificates.ServerKeyFile()},
                              port);
  }
  bool Started() const { return mStarted; }
  uint16_t Port() const { return static_cast<uint16_t>(mProcess.Port()); }

 private:
  LoopbackProcess mProcess;
  bool mStarted = false;
};

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SSLContextInitializer::SetBuiltinCaBundle(TestCertificates::Instance().CaPem());
    mInitializer = std::make_unique<SSLContextInitializer>();
  }
  void TearDown() override { mInitializer.reset(); }

  // SendRequest and the body loop on another thread.
  std::future<std::string> Start(const std::string& url) {
    return std::async(std::launch::async, [this, url] {
      std::ostringstream out;
      mClient.SendRequest(url, {});
      if (mClient.mResponseOk)
        while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
      return out.str();
    });
  }

  void CancelDuringHandshake(uint16_t serverPort);

  LogCapture mLog;
  std::unique_ptr<SSLContextInitializer> mInitializer;
  HttpClient mClient;
};

// --- A handshake that trickles, from a real TLS server ------------------------

struct TrickleCase {
  const char* mName;
  int mIntervalMs;
  TransferLimits (*mLimits)();
  HttpResult mResult;
  const char* mLine;  // nullptr: no limit line.
};

const TrickleCase kTrickleCases[] = {
    // The relay and the server work: a handshake at full speed completes.
    {"AtOnce", 0, NoLimits, HttpComplete, nullptr},
    {"TrickledPastTimeLimit", kByteIntervalMs, TimeLimit, HttpConnectionFailed, kTimeLine},
    {"TrickledBelowLowSpeed", kByteIntervalMs, LowSpeed, HttpConnectionFailed, kSpeedLine},
};

void PrintTo(const TrickleCase& c, std::ostream* out) { *out << c.mName; }

class TrickledHandshakeTest : public HandshakeTest, public ::testing::WithParamInterface<TrickleCase> {};

TEST_P(TrickledHandshakeTest, EndsWithinTheLimit) {
  const TrickleCase& c = GetParam();
  OpenSslServer server;
  ASSERT_TRUE(server.Started());
  TricklingRelay relay(server.Port(), c.mIntervalMs, kTrickled);
  mClient.SetTransferLimits(c.mLimits());
  auto exchange = Start(RelayUrl(relay, "/"));
  const std::string body = AwaitOrEnd(exchange, kGiveUp, "TLS exchange past every limit");

  EXPECT_EQ(mClient.mResult, c.mResult) << mLog.Text();
  if (c.mLine) {
    EXPECT_EQ(mLog.Count(c.mLine), 1u) << mLog.Text();
    // Ended inside the trickle, not after it.
    EXPECT_FALSE(relay.Released());
    EXPECT_EQ(mClient.mStatusCode, 0);
  } else {
    EXPECT_NE(body.find("s_server"), std::string::npos) << body;
    EXPECT_FALSE(mLog.Contains("connection closed")) << mLog.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrickledHandshakeTest, ::testing::ValuesIn(kTrickleCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// Cancels once the server's first byte is on its way, with no limit and a
// long timeout, so that only the cancel can end the handshake.
void HandshakeTest::CancelDuringHandshake(uint16_t serverPort) {
  TricklingRelay relay(serverPort, kByteIntervalMs, kTrickled);
  mClient.SetTransferLimits(NoLimits());
  mClient.SetTimeout(Poco::Timespan(3600, 0));
  auto exchange = Start(RelayUrl(relay, "/"));
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  while (relay.BytesToClients() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(relay.BytesToClients(), 0u);
  mClient.Cancel();
  AwaitOrEnd(exchange, kGiveUp, "TLS exchange past every limit");

  EXPECT_EQ(mClient.mResult, HttpConnectionFailed) << mLog.Text();
  EXPECT_FALSE(relay.Released());
  EXPECT_EQ(mClient.mStatusCode, 0);
  mClient.ClearCancel();
}

TEST_F(HandshakeTest, CancelEndsATrickledHandshake) {
  OpenSslServer server;
  ASSERT_TRUE(server.Started());
  CancelDuringHandshake(server.Port());
}

// The same with the in-process TLS server, which runs under Wine too.
TEST_F(HandshakeTest, CancelEndsATrickledHandshakeOfTheFixtureServer) {
  const TestCertificates& certificates = TestCertificates::Instance();
  FixtureServer server(certificates.ValidCertificateFile(), certificates.ServerKeyFile());
  CancelDuringHandshake(server.Port());
}

// --- A proxy that stalls its CONNECT ------------------------------------------

struct ProxyCase {
  const char* mName;
  FixtureResponse (*mScript)();
};

FixtureResponse SilentProxy() {
  FixtureResponse answer;
  answer.mStallBeforeHead = true;
  return answer;
}

// The tunnel opens, and nothing ever comes through it.
FixtureResponse DeadTunnel() {
  FixtureResponse answer;
  answer.mRawHead = "HTTP/1.1 200 Connection established\r\n\r\n";
  answer.mStallAfter = 0;
  return answer;
}

const ProxyCase kProxyCases[] = {{"NoAnswerToConnect", SilentProxy}, {"NothingThroughTheTunnel", DeadTunnel}};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.mName; }

class StalledProxyTest : public HandshakeTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(StalledProxyTest, EndsWithinTheTimeLimit) {
  FixtureServer proxy;
  proxy.Serve("*", GetParam().mScript());
  ProxyServer address;
  address.mHost = "127.0.0.1";
  address.mPort = proxy.Port();
  mClient.SetProxy(address);
  mClient.SetTransferLimits(TimeLimit());
  auto exchange = Start("https://127.0.0.1:9/");
  AwaitOrEnd(exchange, kGiveUp, "TLS exchange past every limit");

  EXPECT_EQ(mClient.mResult, HttpConnectionFailed) << mLog.Text();
  EXPECT_EQ(mLog.Count(kTimeLine), 1u) << mLog.Text();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].mTarget, "127.0.0.1:9");
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledProxyTest, ::testing::ValuesIn(kProxyCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- A breach reaches only its own exchange -------------------------------------

// A connected pair of sockets on loopback.
struct SocketPair {
  SocketPair() : mListener(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    mClient.connect(mListener.address());
    mServer = mListener.acceptConnection();
  }
  Poco::Net::ServerSocket mListener;
  Poco::Net::StreamSocket mClient;
  Poco::Net::StreamSocket mServer;
};

TEST(ConnectionStopperTest, ALateBreakTouchesNeitherTheNextExchangeNorItsSocket) {
  SocketPair pair;
  ConnectionStopper stopper;
  const uint64_t first = stopper.BeginExchange();
  stopper.Register(static_cast<Morvane::Platform::SocketHandle>(pair.mClient.impl()->sockfd()));
  stopper.EndExchange();
  EXPECT_FALSE(stopper.Break(first));
  const uint64_t second = stopper.BeginExchange();
  ASSERT_NE(second, first);
  EXPECT_FALSE(stopper.Break(first));
  EXPECT_FALSE(stopper.IsStopped());
  // The socket still carries bytes both ways.
  ASSERT_EQ(pair.mClient.sendBytes("ping", 4), 4);
  char buffer[8] = {};
  ASSERT_EQ(pair.mServer.receiveBytes(buffer, sizeof buffer), 4);
  ASSERT_EQ(pair.mServer.sendBytes("pong", 4), 4);
  ASSERT_EQ(pair.mClient.receiveBytes(buffer, sizeof buffer), 4);

  // The running exchange's own break shuts its socket down.
  EXPECT_TRUE(stopper.Break(second));
  EXPECT_TRUE(stopper.IsStopped());
  pair.mServer.setReceiveTimeout(Poco::Timespan(20, 0));
  EXPECT_EQ(pair.mServer.receiveBytes(buffer, sizeof buffer), 0);
}

TEST(TransferWatchdogTest, ABreachCarriesTheNumberOfItsExchange) {
  std::promise<uint64_t> breached;
  TransferWatchdog watchdog([&breached](TransferBreach, uint64_t exchange) { breached.set_value(exchange); });
  TransferLimits limits;
  limits.mTimeLimit = Poco::Timespan(0, 1000);
  watchdog.Arm(limits, 41);
  auto number = breached.get_future();
  ASSERT_EQ(number.wait_for(kGiveUp), std::future_status::ready);
  EXPECT_EQ(number.get(), 41u);
}

// Destroyed with its watchdog armed, at every moment of the breach: no breach
// may outlive the client (the sanitizer builds report one that does), and a
// later client, whose socket may reuse the handle, is left alone.
TEST(HttpClientLifetimeTest, DestroyedWhileItsWatchdogIsArmed) {
  LogCapture log;
  FixtureServer server;
  FixtureResponse stalled;
  stalled.mBody = Digits(5000);
  stalled.mStallAfter = 100;
  server.Serve("/stalled", stalled);
  FixtureResponse whole;
  whole.mBody = Digits(20000);
  server.Serve("/whole", whole);
  for (int microseconds : {0, 200, 1000, 3000, 10000, 30000}) {
    SCOPED_TRACE(microseconds);
    {
      HttpClient client;
      TransferLimits limits;
      limits.mTimeLimit = Poco::Timespan(0, microseconds + 1);
      client.SetTransferLimits(limits);
      client.SendRequest(server.Url("/stalled"), {});
      std::ostringstream out;
      if (client.mResponseOk) client.ReadBytes(out, 50);
    }
    HttpClient next;
    next.SendRequest(server.Url("/whole"), {});
    std::ostringstream body;
    while (next.HasBytesToRead()) next.ReadBytes(body);
    EXPECT_EQ(next.mResult, HttpComplete);
    EXPECT_EQ(body.str(), whole.mBody);
  }
}

}  // namespace
