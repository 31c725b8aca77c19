#include "SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <sstream>

#include <Poco/Net/SSLManager.h>

#include "FixtureServer.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "TestCertificates.h"

using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::TestCertificates;
using Morvane::UpdateManager::HttpClient;
using namespace Morvane::UpdateManager;

namespace {

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { Poco::Morvane::SSLContextInitializer::SetBuiltinCaBundle(mCertificates.CaPem()); }

  std::string Fetch(const std::string& url) {
    HttpClient client;
    client.SetTimeout(Poco::Timespan(2, 0));
    client.SendRequest(url, {});
    std::ostringstream body;
    if (client.mResponseOk)
      while (client.HasBytesToRead()) client.ReadBytes(body);
    mResult = client.mResult;
    return body.str();
  }

  const TestCertificates& mCertificates = TestCertificates::Instance();
  LogCapture mLog;
  HttpResult mResult = HttpNone;
};

TEST_F(TlsTest, ReachesAServerOfTheTrustedCa) {
  Poco::Morvane::SSLContextInitializer initializer;
  FixtureServer server(mCertificates.ValidCertificateFile(), mCertificates.ServerKeyFile());
  FixtureResponse answer;
  answer.mBody = "secure body";
  server.Serve("/x", answer);
  EXPECT_EQ(Fetch(server.Url("/x")), "secure body");
  EXPECT_EQ(mResult, HttpComplete) << mLog.Text();
}

}  // namespace
