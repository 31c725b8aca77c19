#include "net/RedirectFollower.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include <Poco/Net/HTTPClientSession.h>

#include "FixtureServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TestContent.h"
#include "UpdaterSettings.h"
#include "download/BackgroundDownloader.h"
#include "net/SSLContextInitializer.h"
#include "resources/ResourcesRequest.h"

namespace fs = boost::filesystem;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::Pattern;
using Morvane::Test::RecordedRequest;
using Morvane::Test::TempFolder;
using Morvane::Test::TestCertificates;
using Poco::Morvane::SSLContextInitializer;
using namespace Morvane::UpdateManager;

namespace {

const ProxySelector kDirect{Morvane::Platform::ProxySettings{}};

FixtureResponse Redirect(int status, const std::string& location) {
  FixtureResponse answer;
  answer.mStatus = status;
  answer.mBody = "<html>moved</html>";
  answer.mHeaders.emplace_back("Location", location);
  return answer;
}

FixtureResponse File(const std::string& body) {
  FixtureResponse answer;
  answer.mBody = body;
  answer.mHonourRange = true;
  return answer;
}

std::vector<std::string> Targets(const FixtureServer& server) {
  std::vector<std::string> targets;
  for (const RecordedRequest& request : server.Requests()) targets.push_back(request.mTarget);
  return targets;
}

// Two plain servers: the release host that answers permalinks, and a CDN on
// another port that serves the signed addresses.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override { mDownloader.mHttpClient.SetTimeout(Poco::Timespan(2, 0)); }

  DownloadMessage Message(const std::string& url, const std::string& body) const {
    DownloadMessage message;
    message.mUrl = url;
    message.mFilePath = mFolder / "setup.exe";
    message.mExpectedChecksum = Md5Of(body);
    message.mExpectedSize = static_cast<int64_t>(body.size());
    return message;
  }

  DownloadStatus Download(const DownloadMessage& message) {
    mDownloader.Start(message, kSingleFile);
    mDownloader.Wait();
    return mDownloader.mStatus;
  }

  size_t WebErrors() const {
    size_t count = 0;
    for (const std::string& line : mLog.Lines())
      if (line.find("| web ") != std::string::npos && line.find("| error ") != std::string::npos) ++count;
    return count;
  }

  LogCapture mLog;
  TempFolder mFolder;
  FixtureServer mOrigin;
  FixtureServer mCdn;
  BackgroundDownloader mDownloader;
};

// Each redirect status, with an absolute Location to the CDN or a relative
// one on the same host.
struct HopCase {
  int mStatus;
  bool mAbsolute;
};

class RedirectHopTest : public RedirectTest, public ::testing::WithParamInterface<HopCase> {};

TEST_P(RedirectHopTest, DownloadFollowsToTheSignedAddress) {
  const HopCase& hop = GetParam();
  const std::string body = Pattern(70000);
  FixtureServer& host = hop.mAbsolute ? mCdn : mOrigin;
  host.Serve("/blob/8f3a?sig=abc", File(body));
  mOrigin.Serve("/files/Setup-2.0.exe",
                Redirect(hop.mStatus, hop.mAbsolute ? mCdn.Url("/blob/8f3a?sig=abc") : "../blob/8f3a?sig=abc"));

  EXPECT_EQ(Download(Message(mOrigin.Url("/files/Setup-2.0.exe"), body)), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(TempFolder::ReadFile(mFolder / "setup.exe"), body);
  // The extension is the permalink's, not the signed address's.
  EXPECT_EQ(mDownloader.mDownloadExtension, ".exe");
  EXPECT_EQ(host.Requests().back().mTarget, "/blob/8f3a?sig=abc");
  EXPECT_EQ(mLog.CountMessages("web", CLog::Info, "Redirect " + std::to_string(hop.mStatus) + " (hop 1) from "), 1u);
  // Signed tokens stay out of the log, except in the debug dump of the head.
  for (const std::string& line : mLog.Lines()) {
    if (line.find("sig=abc") == std::string::npos) continue;
    EXPECT_NE(line.find("| debug "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, RedirectHopTest,
                         ::testing::Values(HopCase{301, true}, HopCase{302, true}, HopCase{303, true},
                                           HopCase{307, true}, HopCase{308, true}, HopCase{301, false},
                                           HopCase{302, false}, HopCase{303, false}, HopCase{307, false},
                                           HopCase{308, false}));

TEST_F(RedirectTest, FiveHopsAreFollowedAndASixthIsRefused) {
  for (int hop = 1; hop <= 5; ++hop)
    mOrigin.Serve("/r" + std::to_string(hop), Redirect(302, "/r" + std::to_string(hop + 1)));
  mOrigin.Serve("/r6", Redirect(302, mCdn.Url("/end")));
  mCdn.Serve("/end", File("the end"));

  HttpClient client;
  // r2 .. r6 -> cdn: five hops.
  SendFollowingRedirects(client, mOrigin.Url("/r2"), {}, kDirect);
  EXPECT_TRUE(client.mResponseOk) << mLog.Text();
  EXPECT_EQ(client.mStatusCode, 200);
  // r1 .. r6 -> cdn: six hops; the CDN is not asked again.
  SendFollowingRedirects(client, mOrigin.Url("/r1"), {}, kDirect);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(client.mResult, HttpFailed);
  EXPECT_EQ(mCdn.Requests().size(), 1u);
  EXPECT_EQ(mLog.Count("Redirect refused (more than 5 redirects)"), 1u);
}

// A host that could carry a line break into a proxy's request line or the
// Host header is refused before any connection, first address or redirect.
TEST_F(RedirectTest, HostOutsideRfc3986IsRefusedBeforeAnyConnection) {
  HttpClient client;
  const std::string port = std::to_string(mOrigin.Port());
  SendFollowingRedirects(client, "http://[::1\r\nX-Forged: 1]:" + port + "/setup.exe", {}, kDirect);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(client.mResult, HttpFailed);
  EXPECT_EQ(mLog.Count("Request refused (host outside RFC 3986): "), 1u) << mLog.Text();

  mOrigin.Serve("/r", Redirect(302, "http://release%0D%0AX-Forged%3A%201.example:" + port + "/end"));
  SendFollowingRedirects(client, mOrigin.Url("/r"), {}, kDirect);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(client.mResult, HttpFailed);
  EXPECT_EQ(mLog.Count("Redirect refused (host outside RFC 3986)"), 1u) << mLog.Text();
  EXPECT_EQ(Targets(mOrigin), std::vector<std::string>{"/r"});
  EXPECT_EQ(mOrigin.ConnectionCount(), 1);
}

// One time limit for the whole request: on a clock where each reading is 40 s
// later, a 60 s limit leaves the first redirect 20 s and no room for a second.
TEST_F(RedirectTest, OneTimeLimitCoversEveryHop) {
  mOrigin.Serve("/r1", Redirect(302, "/r2"));
  mOrigin.Serve("/r2", Redirect(302, "/r3"));
  mOrigin.Serve("/r3", File("the end"));
  int64_t now = 0;
  const RequestClock clock = [&now] {
    const int64_t reading = now;
    now += 40 * 1000000;
    return reading;
  };
  TransferLimits limits;
  limits.mTimeLimit = Poco::Timespan(60, 0);
  HttpClient client;
  SendFollowingRedirects(client, mOrigin.Url("/r1"), {}, kDirect, limits, clock);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(client.mResult, HttpFailed);
  EXPECT_EQ(Targets(mOrigin), (std::vector<std::string>{"/r1", "/r2"}));
  EXPECT_EQ(mLog.Count("Redirect refused (whole request over 60 s): "), 1u) << mLog.Text();

  // With the time the clock gives, the same chain ends.
  now = 0;
  limits.mTimeLimit = Poco::Timespan(120, 0);
  SendFollowingRedirects(client, mOrigin.Url("/r1"), {}, kDirect, limits, clock);
  EXPECT_TRUE(client.mResponseOk) << mLog.Text();
  EXPECT_EQ(client.mStatusCode, 200);
}

TEST_F(RedirectTest, ResourcesRequestFollowsAndKeepsItsHeadersOnItsOwnOrigin) {
  const std::string json = "{\"resources\": []}";
  FixtureResponse document;
  document.mBody = json;
  mOrigin.Serve("/api/latest", Redirect(307, "/api/v2/latest"));
  mOrigin.Serve("/api/v2/latest", Redirect(302, mCdn.Url("/cached/latest.json")));
  mCdn.Serve("/cached/latest.json", document);

  HttpClient client;
  boost::property_tree::ptree tree;
  const std::string url = "http://alice:s3cret@127.0.0.1:" + std::to_string(mOrigin.Port()) + "/api/latest";
  ASSERT_TRUE(GetJsonResource(client, url, tree, {{Morvane::Settings::kAffinityHeader, "staging"}})) << mLog.Text();
  EXPECT_TRUE(tree.get_child_optional("resources"));

  // Credentials and the affinity header again on the same origin, never on the CDN.
  const auto origin = mOrigin.Requests();
  ASSERT_EQ(origin.size(), 2u);
  for (const RecordedRequest& request : origin) {
    EXPECT_EQ(request.Header("Authorization"), "Basic YWxpY2U6czNjcmV0") << request.mTarget;
    EXPECT_EQ(request.Header(Morvane::Settings::kAffinityHeader), "staging") << request.mTarget;
  }
  const auto cdn = mCdn.Requests();
  ASSERT_EQ(cdn.size(), 1u);
  EXPECT_FALSE(cdn[0].HasHeader("Authorization"));
  EXPECT_FALSE(cdn[0].HasHeader(Morvane::Settings::kAffinityHeader));
  EXPECT_FALSE(mLog.Contains("s3cret"));
}

// Where a Location leads: scheme-relative references name another host, and
// an escaped '/' in the target stays escaped, as it does in a permalink.
struct LocationCase {
  const char* mName;
  const char* mLocation;  // "CDN" stands for the CDN's "127.0.0.1:PORT".
  bool mToCdn;
  const char* mTarget;  // What the server that answers receives.
};

const LocationCase kLocationCases[] = {
    {"SchemeRelative", "//CDN/signed/setup.exe?t=1", true, "/signed/setup.exe?t=1"},
    {"EscapedSlashAbsolute", "http://CDN/signed/a%2Fb/setup.exe", true, "/signed/a%2Fb/setup.exe"},
    {"EscapedSlashSchemeRelative", "//CDN/a%2Fb.exe", true, "/a%2Fb.exe"},
    {"EscapedSlashRelative", "v2/a%2Fb.exe", false, "/dl/v2/a%2Fb.exe"},
    {"DotSegments", "../other/./setup.exe", false, "/other/setup.exe"},
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.mName; }

class RedirectLocationTest : public RedirectTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(RedirectLocationTest, LeadsWhereRfc3986Says) {
  const LocationCase& c = GetParam();
  std::string location = c.mLocation;
  const size_t cdn = location.find("CDN");
  if (cdn != std::string::npos) location.replace(cdn, 3, "127.0.0.1:" + std::to_string(mCdn.Port()));
  mOrigin.Serve("/dl/setup.exe", Redirect(302, location));
  FixtureServer& answering = c.mToCdn ? mCdn : mOrigin;
  answering.Serve(c.mTarget, File("the file"));

  HttpClient client;
  SendFollowingRedirects(client, mOrigin.Url("/dl/setup.exe"), {}, kDirect);
  EXPECT_TRUE(client.mResponseOk) << mLog.Text();
  EXPECT_EQ(Targets(answering).back(), c.mTarget);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedirectLocationTest, ::testing::ValuesIn(kLocationCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(RedirectTest, ResponseHeadsAreLoggedWithoutTheirSecrets) {
  mOrigin.Serve("/dl/setup.exe", [this] {
    FixtureResponse answer = Redirect(302, mCdn.Url("/signed/setup.exe?token=T0K3N"));
    answer.mHeaders.emplace_back("Set-Cookie", "session=S3SS10N; Path=/");
    return answer;
  }());
  mCdn.Serve("/signed/setup.exe?token=T0K3N", File("the file"));
  HttpClient client;
  SendFollowingRedirects(client, mOrigin.Url("/dl/setup.exe"), {}, kDirect);
  EXPECT_TRUE(client.mResponseOk) << mLog.Text();
  // The head was logged (the capture takes every level), without the secrets.
  EXPECT_TRUE(mLog.Contains("Location: " + mCdn.Url("/signed/setup.exe"))) << mLog.Text();
  EXPECT_TRUE(mLog.Contains("Set-Cookie: session=[hidden]")) << mLog.Text();
  EXPECT_FALSE(mLog.Contains("T0K3N")) << mLog.Text();
  EXPECT_FALSE(mLog.Contains("S3SS10N")) << mLog.Text();
}

TEST_F(RedirectTest, ContentDispositionOfTheFinalAnswerNamesTheFile) {
  const std::string body = Pattern(5000);
  FixtureResponse named = File(body);
  named.mHeaders.emplace_back("Content-Disposition", "attachment; filename=\"patch-2.0.zip\"");
  mOrigin.Serve("/latest/setup.exe", Redirect(302, mCdn.Url("/blob/1")));
  mCdn.Serve("/blob/1", named);
  EXPECT_EQ(Download(Message(mOrigin.Url("/latest/setup.exe"), body)), DownloadStatus::Complete);
  EXPECT_EQ(mDownloader.mDownloadExtension, ".zip");
}

TEST_F(RedirectTest, ResumeStartsAgainAtThePermalinkAndKeepsTheRange) {
  const std::string body = Pattern(150000);
  // The first signed address breaks off; it has expired by the resume.
  FixtureResponse broken = File(body);
  broken.mCutAfter = 100000;
  mOrigin.ServeOnce("/setup.exe", Redirect(302, mCdn.Url("/signed/1")));
  mOrigin.ServeOnce("/setup.exe", Redirect(302, mCdn.Url("/signed/2")));
  mCdn.Serve("/signed/1", broken);
  mCdn.ServeOnce("/signed/1", broken);
  mCdn.Serve("/signed/2", File(body));

  const DownloadMessage message = Message(mOrigin.Url("/setup.exe"), body);
  EXPECT_EQ(Download(message), DownloadStatus::Interrupted) << mLog.Text();
  const int64_t onDisk = static_cast<int64_t>(fs::file_size(mFolder / "setup.exe"));
  ASSERT_GT(onDisk, BackgroundDownloader::kResumeOverlap);
  EXPECT_EQ(Download(message), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(TempFolder::ReadFile(mFolder / "setup.exe"), body);

  const std::string range = "bytes=" + std::to_string(onDisk - BackgroundDownloader::kResumeOverlap) + "-";
  const auto origin = mOrigin.Requests();
  ASSERT_EQ(origin.size(), 2u);
  EXPECT_EQ(origin[1].Header("Range"), range);
  EXPECT_EQ(Targets(mCdn), (std::vector<std::string>{"/signed/1", "/signed/2"}));
  EXPECT_EQ(mCdn.Requests()[1].Header("Range"), range);
}

// Redirects that are refused: the request fails with one error line and the
// address it leads to is never asked.
struct RefusalCase {
  const char* mName;
  const char* mRefusal;  // Expected in the error line.
  // Scripts the origin's "/start" (and what it leads to) and returns the
  // target that must never be requested on the origin.
  std::function<std::string(FixtureServer& origin, FixtureServer& cdn)> mScript;
};

class RefusedRedirectTest : public RedirectTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRedirectTest, FailsWithOneLine) {
  const std::string never = GetParam().mScript(mOrigin, mCdn);
  HttpClient client;
  client.SetTimeout(Poco::Timespan(2, 0));
  boost::property_tree::ptree tree;
  EXPECT_FALSE(GetJsonResource(client, mOrigin.Url("/start"), tree, {}));
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_NE(client.mResult, HttpComplete);
  EXPECT_EQ(WebErrors(), 1u) << mLog.Text();
  EXPECT_TRUE(mLog.Contains(GetParam().mRefusal)) << mLog.Text();
  for (const std::string& target : Targets(mOrigin)) EXPECT_NE(target, never);
  EXPECT_TRUE(mCdn.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRedirectTest,
    ::testing::Values(RefusalCase{"Loop", "Redirect refused (loop)",
                                  [](FixtureServer& origin, FixtureServer&) {
                                    origin.Serve("/start", Redirect(302, "/a"));
                                    origin.Serve("/a", Redirect(301, "/start"));
                                    return "/never";
                                  }},
                      RefusalCase{"OtherScheme", "Redirect refused (scheme not http or https)",
                                  [](FixtureServer& origin, FixtureServer&) {
                                    origin.Serve("/start", Redirect(302, "ftp://127.0.0.1/setup.exe"));
                                    return "/setup.exe";
                                  }},
                      RefusalCase{"EmptyLocation", "Redirect refused (empty Location)",
                                  [](FixtureServer& origin, FixtureServer&) {
                                    origin.Serve("/start", Redirect(302, ""));
                                    return "/";
                                  }},
                      RefusalCase{"UnparsableLocation", "Redirect refused (Location cannot be parsed)",
                                  [](FixtureServer& origin, FixtureServer& cdn) {
                                    origin.Serve(
                                        "/start",
                                        Redirect(302, "http://127.0.0.1:" + std::to_string(cdn.Port()) + "0000000/x"));
                                    return "/x";
                                  }},
                      // The HTTP library refuses the head itself.
                      RefusalCase{"LongLocation", "Error connecting to",
                                  [](FixtureServer& origin, FixtureServer&) {
                                    origin.Serve("/start",
                                                 Redirect(302, "/" + std::string(kMaxLocationLength + 100, 'x')));
                                    return "/" + std::string(kMaxLocationLength + 100, 'x');
                                  }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.mName); });

TEST_F(RedirectTest, DownloadRefusedRedirectFailsWithoutSavingTheRedirectBody) {
  mOrigin.Serve("/setup.exe", Redirect(302, "gopher://127.0.0.1/setup.exe"));
  EXPECT_EQ(Download(Message(mOrigin.Url("/setup.exe"), "real installer")), DownloadStatus::Failed);
  EXPECT_EQ(fs::exists(mFolder / "setup.exe") ? fs::file_size(mFolder / "setup.exe") : 0u, 0u);
  EXPECT_EQ(mLog.Count("Redirect refused (scheme not http or https)"), 1u);
}

// A secure permalink that redirects to a plain address.
class SecureRedirectTest : public RedirectTest {
 protected:
  void SetUp() override {
    RedirectTest::SetUp();
    SSLContextInitializer::SetBuiltinCaBundle(mCertificates.CaPem());
  }

  const TestCertificates& mCertificates = TestCertificates::Instance();
  FixtureServer mSecure{mCertificates.ValidCertificateFile(), mCertificates.ServerKeyFile()};
};

TEST_F(SecureRedirectTest, HttpsToHttpIsRefusedAndHttpToHttpsFollowed) {
  SSLContextInitializer initializer;
  mSecure.Serve("/setup.exe", Redirect(302, mCdn.Url("/setup.exe")));
  mCdn.Serve("/setup.exe", File("plain"));
  HttpClient client;
  SendFollowingRedirects(client, mSecure.Url("/setup.exe"), {}, kDirect);
  EXPECT_FALSE(client.mResponseOk);
  EXPECT_EQ(mLog.Count("Redirect refused (https to http)"), 1u);
  EXPECT_TRUE(mCdn.Requests().empty());

  mOrigin.Serve("/upgrade", Redirect(301, mSecure.Url("/final")));
  mSecure.Serve("/final", File("secure"));
  SendFollowingRedirects(client, mOrigin.Url("/upgrade"), {}, kDirect);
  std::ostringstream body;
  ASSERT_TRUE(client.mResponseOk) << mLog.Text();
  while (client.HasBytesToRead()) client.ReadBytes(body);
  EXPECT_EQ(body.str(), "secure");
  EXPECT_TRUE(client.Session().secure());
}

}  // namespace
