#include "net/ProxySelector.h"

#include <gtest/gtest.h>

#include <optional>

#include <boost/filesystem/operations.hpp>

#include <Poco/URI.h>

#include "FixtureServer.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TestContent.h"
#include "TinyproxyServer.h"
#include "download/BackgroundDownloader.h"
#include "net/SSLContextInitializer.h"
#include "platform/Environment.h"
#include "platform/ProxyScript.h"

using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::TempFolder;
using Morvane::Test::TestCertificates;
using Morvane::Test::TinyproxyServer;
using Poco::Morvane::SSLContextInitializer;
using namespace Morvane::UpdateManager;

namespace {

struct BypassCase {
  const char* mHost;
  const char* mNoProxy;
  bool mDirect;
};

class NoProxyTest : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyTest, Rule) {
  const BypassCase& c = GetParam();
  EXPECT_EQ(IsProxyBypassed(c.mHost, c.mNoProxy), c.mDirect) << c.mHost << " / " << c.mNoProxy;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoProxyTest,
    ::testing::Values(
        // No list: only loopback goes direct.
        BypassCase{"updates.example.com", "", false}, BypassCase{"localhost", "", true},
        BypassCase{"127.0.0.1", "", true}, BypassCase{"127.8.9.10", "", true}, BypassCase{"::1", "", true},
        BypassCase{"app.localhost", "", true}, BypassCase{"10.0.0.1", "", false},
        BypassCase{"localhost.example.com", "", false},
        // A list decides alone, loopback included.
        BypassCase{"127.0.0.1", "example.com", false}, BypassCase{"127.0.0.1", "example.com,127.0.0.1", true},
        // Names and domain suffixes, with or without the leading dot, any case.
        BypassCase{"example.com", "example.com", true}, BypassCase{"cdn.example.com", "example.com", true},
        BypassCase{"CDN.Example.COM", "example.com", true}, BypassCase{"cdn.example.com", ".EXAMPLE.com", true},
        BypassCase{"example.com", ".example.com", true}, BypassCase{"badexample.com", "example.com", false},
        BypassCase{"example.com.evil.org", "example.com", false},
        BypassCase{"cdn.example.com", "other.org, example.com", true},
        BypassCase{"cdn.example.com", " other.org ,,example.org ", false},
        // Everything, and plain names (the Windows "<local>").
        BypassCase{"anything.example.org", "*", true}, BypassCase{"intranet", "<local>", true},
        BypassCase{"intranet.corp", "<local>", false}, BypassCase{"10.1.2.3", "<local>", false}));

struct AddressCase {
  const char* mAddress;
  std::optional<ProxyServer> mProxy;  // Nothing: ignored with a warning.
};

class ProxyAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ProxyAddressTest, Parse) {
  LogCapture log;
  const std::optional<ProxyServer> proxy = ParseProxyAddress(GetParam().mAddress);
  EXPECT_EQ(proxy, GetParam().mProxy) << GetParam().mAddress;
  EXPECT_EQ(log.CountMessages("web", CLog::Warning, "Proxy address ignored"), proxy ? 0u : 1u) << log.Text();
  EXPECT_FALSE(log.Contains("pa55")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyAddressTest,
    ::testing::Values(AddressCase{"proxy.corp:3128", ProxyServer{"proxy.corp", 3128, "", ""}},
                      AddressCase{"http://proxy.corp:8080/", ProxyServer{"proxy.corp", 8080, "", ""}},
                      AddressCase{"HTTP://proxy.corp", ProxyServer{"proxy.corp", ProxyServer::kDefaultPort, "", ""}},
                      AddressCase{"http://bob:pa55@proxy.corp:3128", ProxyServer{"proxy.corp", 3128, "bob", "pa55"}},
                      AddressCase{"http://bob%40corp:pa%3A55@10.0.0.1:3128",
                                  ProxyServer{"10.0.0.1", 3128, "bob@corp", "pa:55"}},
                      AddressCase{"http://bob:pa55@proxy.corp:port", std::nullopt},
                      AddressCase{"socks5://proxy.corp:1080", std::nullopt},
                      AddressCase{"https://proxy.corp:443", std::nullopt}, AddressCase{"http://:3128", std::nullopt}));

TEST(ProxySelectorTest, ChoosesBySchemeAndNoProxy) {
  const ProxySelector selector(Morvane::Platform::ProxySettings{"plain.corp:1", "secure.corp:2", "example.org"});
  EXPECT_EQ(selector.ProxyFor(Poco::URI("http://example.com/x"))->mHost, "plain.corp");
  EXPECT_EQ(selector.ProxyFor(Poco::URI("https://example.com/x"))->mHost, "secure.corp");
  EXPECT_FALSE(selector.ProxyFor(Poco::URI("https://cdn.example.org/x")));
  const ProxySelector plainOnly(Morvane::Platform::ProxySettings{"plain.corp:1", "", ""});
  EXPECT_FALSE(plainOnly.ProxyFor(Poco::URI("https://example.com/x")));
  EXPECT_FALSE(plainOnly.ProxyFor(Poco::URI("http://127.0.0.1/x")));
}

// Sets environment variables for one test and restores them after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      mSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Morvane::Platform::SetEnvironmentValue(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : mSaved) {
      if (old) {
        Morvane::Platform::SetEnvironmentValue(name, *old);
      } else {
        Morvane::Platform::UnsetEnvironmentValue(name);
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

// Downloads through a real proxy on loopback that asks for credentials.
class ProxyDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { SSLContextInitializer::SetBuiltinCaBundle(mCertificates.CaPem()); }

  DownloadStatus Download(const std::string& url, const std::string& body) {
    DownloadMessage message;
    message.mUrl = url;
    message.mFilePath = mFolder / "setup.exe";
    message.mExpectedChecksum = Md5Of(body);
    message.mExpectedSize = static_cast<int64_t>(body.size());
    boost::filesystem::remove(message.mFilePath);
    BackgroundDownloader downloader;
    downloader.mHttpClient.SetTimeout(Poco::Timespan(10, 0));
    downloader.Start(message, kSingleFile);
    downloader.Wait();
    return downloader.mStatus;
  }

  static FixtureResponse File(const std::string& body) {
    FixtureResponse answer;
    answer.mBody = body;
    return answer;
  }

  const TestCertificates& mCertificates = TestCertificates::Instance();
  LogCapture mLog;
  TempFolder mFolder;
  TinyproxyServer mProxy{"carol", "pr0xy-pa55"};
  FixtureServer mPlain;
  FixtureServer mSecure{mCertificates.ValidCertificateFile(), mCertificates.ServerKeyFile()};
};

TEST_F(ProxyDownloadTest, PlainAndSecureDownloadsGoThroughTheProxy) {
  SSLContextInitializer initializer;
  const ScopedEnvironment environment{{"http_proxy", mProxy.Address("carol:pr0xy-pa55")},
                                      {"https_proxy", mProxy.Address("carol:pr0xy-pa55")},
                                      {"no_proxy", "example.invalid"}};
  const std::string plainBody(40000, 'p');
  const std::string secureBody(50000, 's');
  mPlain.Serve("/files/setup.exe", File(plainBody));
  mSecure.Serve("/files/setup.exe", File(secureBody));

  EXPECT_EQ(Download(mPlain.Url("/files/setup.exe"), plainBody), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(Download(mSecure.Url("/files/setup.exe"), secureBody), DownloadStatus::Complete) << mLog.Text();

  // The proxy's own log: an absolute-form GET and a CONNECT.
  EXPECT_EQ(mProxy.CountRequests("GET " + mPlain.Url("/files/setup.exe")), 1u) << mProxy.Log();
  EXPECT_EQ(mProxy.CountRequests("CONNECT 127.0.0.1:" + std::to_string(mSecure.Port())), 1u) << mProxy.Log();
  // The servers saw the requests from the proxy, the plain one in origin form.
  ASSERT_EQ(mPlain.Requests().size(), 1u);
  EXPECT_EQ(mPlain.Requests()[0].mTarget, "/files/setup.exe");
  EXPECT_EQ(mSecure.Requests().size(), 1u);
  // Once per request, without the password.
  EXPECT_EQ(mLog.CountMessages("web", CLog::Info, "Through proxy " + mProxy.Address("carol")), 2u) << mLog.Text();
  EXPECT_FALSE(mLog.Contains("pr0xy-pa55"));
}

// The host is not signed: one with a line break in brackets never reaches
// the proxy's request line.
TEST_F(ProxyDownloadTest, HostWithALineBreakNeverReachesTheProxy) {
  const ScopedEnvironment environment{{"http_proxy", mProxy.Address("carol:pr0xy-pa55")}, {"no_proxy", ""}};
  const std::string url = "http://[::1\r\nX-Forged: 1]:" + std::to_string(mPlain.Port()) + "/setup.exe";
  EXPECT_EQ(Download(url, "body"), DownloadStatus::Failed);
  // Refused before the download returned: nothing to wait for.
  EXPECT_EQ(mProxy.CountRequests("GET", 0), 0u) << mProxy.Log();
  EXPECT_EQ(mProxy.Log().find("X-Forged"), std::string::npos) << mProxy.Log();
  EXPECT_EQ(mLog.Count("Request refused (host outside RFC 3986): "), 1u) << mLog.Text();
  EXPECT_TRUE(mPlain.Requests().empty());
  EXPECT_EQ(Morvane::Test::RawHostileLines(mLog), std::vector<std::string>());
}

TEST_F(ProxyDownloadTest, WrongProxyPasswordFailsAndLoopbackGoesDirectWithoutAList) {
  {
    const ScopedEnvironment environment{{"http_proxy", mProxy.Address("carol:wrong")}, {"no_proxy", "example.invalid"}};
    mPlain.Serve("/setup.exe", File("through the proxy"));
    EXPECT_EQ(Download(mPlain.Url("/setup.exe"), "through the proxy"), DownloadStatus::Failed);
    EXPECT_EQ(mProxy.CountRequests("GET " + mPlain.Url("/setup.exe")), 1u) << mProxy.Log();
    EXPECT_TRUE(mLog.Contains("Request /setup.exe failed")) << mLog.Text();
    EXPECT_TRUE(mPlain.Requests().empty());
  }
  const ScopedEnvironment environment{{"http_proxy", mProxy.Address("carol:wrong")}, {"no_proxy", ""}};
  EXPECT_EQ(Download(mPlain.Url("/setup.exe"), "through the proxy"), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(mPlain.Requests().size(), 1u);
}

TEST_F(ProxyDownloadTest, UnparsableProxyIsIgnoredWithOneWarning) {
  const ScopedEnvironment environment{{"http_proxy", "http://carol:pr0xy-pa55@127.0.0.1:notaport"},
                                      {"no_proxy", "example.invalid"}};
  mPlain.Serve("/setup.exe", File("direct"));
  EXPECT_EQ(Download(mPlain.Url("/setup.exe"), "direct"), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(mLog.CountMessages("web", CLog::Warning, "Proxy address ignored"), 1u) << mLog.Text();
  EXPECT_FALSE(mLog.Contains("pr0xy-pa55"));
  EXPECT_EQ(mPlain.Requests().size(), 1u);
}

// Stands in for the system's script runner: answers from a table by address,
// and counts the runs.
class ScriptedRunner : public Morvane::Platform::ProxyScriptRunner {
 public:
  explicit ScriptedRunner(std::string answer, bool fails = false) : mAnswer(std::move(answer)), mFails(fails) {}
  bool Run(const std::string& scriptUrl, const std::string& url, std::string& answer, std::string& error) override {
    mRuns.push_back(scriptUrl + " " + url);
    if (mFails) {
      error = "script cannot be fetched";
      return false;
    }
    answer = mAnswer;
    return true;
  }
  std::vector<std::string> mRuns;

 private:
  std::string mAnswer;
  bool mFails;
};

std::string Describe(const ProxyRoute& route) {
  std::string text;
  for (const std::optional<ProxyServer>& way : route) {
    if (!text.empty()) text += " ";
    text += way ? way->mHost + ":" + std::to_string(way->mPort) : "DIRECT";
  }
  return text;
}

struct AnswerCase {
  const char* mAnswer;
  const char* mRoute;
  size_t mWarnings;
};

class ScriptAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ScriptAnswerTest, Parse) {
  LogCapture log;
  EXPECT_EQ(Describe(ParseScriptAnswer(GetParam().mAnswer)), GetParam().mRoute) << GetParam().mAnswer;
  EXPECT_EQ(log.CountMessages("web", CLog::Warning, ""), GetParam().mWarnings) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptAnswerTest,
    ::testing::Values(AnswerCase{"PROXY a:1; PROXY b:2; DIRECT", "a:1 b:2 DIRECT", 0},
                      AnswerCase{"  proxy a:1 ;;HTTP  b:2", "a:1 b:2", 0}, AnswerCase{"DIRECT", "DIRECT", 0},
                      AnswerCase{"", "DIRECT", 0}, AnswerCase{"PROXY a", "a:1080", 0},
                      AnswerCase{"SOCKS s:1; PROXY a:1", "a:1", 1}, AnswerCase{"HTTPS h:443", "DIRECT", 1},
                      AnswerCase{"PROXY http://a:1; PROXY a:notaport; DIRECT", "DIRECT", 2},
                      AnswerCase{"PROXY; DIRECT x", "DIRECT", 2},
                      AnswerCase{"PROXY a:1;PROXY a:2;PROXY a:3;PROXY a:4;PROXY a:5;PROXY a:6;PROXY a:7;PROXY "
                                 "a:8;PROXY a:9",
                                 "a:1 a:2 a:3 a:4 a:5 a:6 a:7 a:8", 0}));

// One row: the policy, the user's settings, the script's behaviour, and the
// route of two addresses.
struct ModeCase {
  const char* mName;
  ProxyPolicy mPolicy;
  Morvane::Platform::ProxySettings mUser;
  const char* mUserScript;
  bool mScriptFails;
  const char* mLoopbackRoute;  // http://127.0.0.1:8750/api
  const char* mRemoteRoute;    // https://updates.example/setup.exe
  size_t mWarnings;            // about a script that cannot be used
};

class ProxyModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ProxyModeTest, Route) {
  const ModeCase& c = GetParam();
  LogCapture log;
  const auto runner = std::make_shared<ScriptedRunner>("PROXY script.corp:3; DIRECT", c.mScriptFails);
  const ProxySelector selector(c.mPolicy, c.mUser, c.mUserScript, std::make_shared<ProxyScripts>(runner));
  EXPECT_EQ(Describe(selector.RouteFor(Poco::URI("http://127.0.0.1:8750/api"))), c.mLoopbackRoute);
  EXPECT_EQ(Describe(selector.RouteFor(Poco::URI("https://updates.example/setup.exe"))), c.mRemoteRoute);
  EXPECT_EQ(log.CountMessages("web", CLog::Warning, "Proxy configuration script"), c.mWarnings) << log.Text();
}

const Morvane::Platform::ProxySettings kUserFixed{"user.corp:1", "user.corp:2", ""};
const Morvane::Platform::ProxySettings kNoUserProxy{"", "", ""};

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyModeTest,
    ::testing::Values(
        ModeCase{"DirectOverEverything",
                 {ProxyMode::Direct, "policy.corp:9", "http://pac"},
                 kUserFixed,
                 "http://user-pac",
                 false,
                 "DIRECT",
                 "DIRECT",
                 0},
        ModeCase{"FixedOverTheUser",
                 {ProxyMode::Fixed, "policy.corp:9", ""},
                 kUserFixed,
                 "http://user-pac",
                 false,
                 "DIRECT",
                 "policy.corp:9",
                 0},
        ModeCase{"FixedPerScheme",
                 {ProxyMode::Fixed, "http=plain.corp:8;https=secure.corp:9", ""},
                 kNoUserProxy,
                 "",
                 false,
                 "DIRECT",
                 "secure.corp:9",
                 0},
        ModeCase{
            "FixedWithoutServerIsDirect", {ProxyMode::Fixed, "", ""}, kUserFixed, "", false, "DIRECT", "DIRECT", 0},
        // The script decides for every address, loopback included.
        ModeCase{"PolicyScript",
                 {ProxyMode::Pac, "", "http://policy-pac"},
                 kUserFixed,
                 "http://user-pac",
                 false,
                 "script.corp:3 DIRECT",
                 "script.corp:3 DIRECT",
                 0},
        ModeCase{"PacModeTakesTheUserScript",
                 {ProxyMode::Pac, "", ""},
                 kUserFixed,
                 "http://user-pac",
                 false,
                 "script.corp:3 DIRECT",
                 "script.corp:3 DIRECT",
                 0},
        ModeCase{"FailedScriptFallsBackToThePolicyServer",
                 {ProxyMode::Pac, "policy.corp:9", "http://policy-pac"},
                 kUserFixed,
                 "",
                 true,
                 "DIRECT",
                 "policy.corp:9",
                 1},
        ModeCase{"FailedScriptFallsBackToTheUserProxy",
                 {ProxyMode::Pac, "", "http://policy-pac"},
                 kUserFixed,
                 "",
                 true,
                 "DIRECT",
                 "user.corp:2",
                 1},
        ModeCase{"FailedScriptFallsBackToDirect",
                 {ProxyMode::Pac, "", "http://policy-pac"},
                 kNoUserProxy,
                 "",
                 true,
                 "DIRECT",
                 "DIRECT",
                 1},
        ModeCase{
            "PacModeWithoutAnyScript", {ProxyMode::Pac, "", ""}, kUserFixed, "", false, "DIRECT", "user.corp:2", 1},
        ModeCase{"SystemTakesTheUserScript",
                 {},
                 kUserFixed,
                 "http://user-pac",
                 false,
                 "script.corp:3 DIRECT",
                 "script.corp:3 DIRECT",
                 0},
        ModeCase{"SystemWithoutScriptTakesTheFixedProxy", {}, kUserFixed, "", false, "DIRECT", "user.corp:2", 0}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.mName); });

TEST(ProxyScriptsTest, EachAddressIsAskedOnceAndAFailedScriptOnce) {
  LogCapture log;
  const auto runner = std::make_shared<ScriptedRunner>("PROXY a:1");
  ProxyScripts scripts(runner);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Describe(*scripts.RouteFor("http://pac", "http://one/x")), "a:1");
    EXPECT_EQ(Describe(*scripts.RouteFor("http://pac", "http://two/x")), "a:1");
  }
  EXPECT_EQ(runner->mRuns, (std::vector<std::string>{"http://pac http://one/x", "http://pac http://two/x"}));

  const auto failing = std::make_shared<ScriptedRunner>("", true);
  ProxyScripts broken(failing);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(broken.RouteFor("http://pac", "http://one/x"));
    EXPECT_FALSE(broken.RouteFor("http://pac", "http://two/x"));
  }
  EXPECT_EQ(failing->mRuns.size(), 1u);
  EXPECT_EQ(log.CountMessages("web", CLog::Warning, "Proxy configuration script http://pac cannot be used"), 1u)
      << log.Text();
}

TEST(ProxyScriptsTest, ScriptSeesNeitherCredentialsNorQuery) {
  const auto runner = std::make_shared<ScriptedRunner>("DIRECT");
  const ProxySelector selector({ProxyMode::Pac, "", "http://pac"}, kNoUserProxy, "",
                               std::make_shared<ProxyScripts>(runner));
  selector.RouteFor(Poco::URI("https://bob:secret@cdn.example:8443/files/setup.exe?token=abc#part"));
  EXPECT_EQ(runner->mRuns, (std::vector<std::string>{"http://pac https://cdn.example:8443/files/setup.exe"}));
}

// The run's configuration for the length of one test.
class ScopedRunProxies {
 public:
  ScopedRunProxies(const ProxyPolicy& policy, std::shared_ptr<Morvane::Platform::ProxyScriptRunner> runner) {
    ProxySelector::UseForRun(policy, std::move(runner));
  }
  ~ScopedRunProxies() { ProxySelector::UseForRun(ProxyPolicy{}); }
  ScopedRunProxies(const ScopedRunProxies&) = delete;
  ScopedRunProxies& operator=(const ScopedRunProxies&) = delete;
};

// A script's list is tried in order: a proxy that cannot be reached (nothing
// listens on port 1) is passed over for the next one.
TEST_F(ProxyDownloadTest, ScriptListIsTriedInOrderPastAProxyThatCannotBeReached) {
  const ScopedEnvironment environment{{"http_proxy", ""}, {"https_proxy", ""}, {"no_proxy", ""}};
  TinyproxyServer open;
  const auto runner = std::make_shared<ScriptedRunner>(
      "PROXY 127.0.0.1:1; PROXY 127.0.0.1:" + std::to_string(open.Port()) + "; DIRECT");
  const ScopedRunProxies proxies({ProxyMode::Pac, "", "http://127.0.0.1:1/proxy.pac"}, runner);
  const std::string body(30000, 'f');
  mPlain.Serve("/files/setup.exe", File(body));

  EXPECT_EQ(Download(mPlain.Url("/files/setup.exe"), body), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(open.CountRequests("GET " + mPlain.Url("/files/setup.exe")), 1u) << open.Log();
  EXPECT_EQ(mLog.CountMessages("web", CLog::Warning, "Proxy http://127.0.0.1:1 cannot be reached"), 1u) << mLog.Text();
  EXPECT_EQ(mPlain.Requests().size(), 1u);
}

// A script that cannot be fetched: the fixed settings, here the policy's proxy.
TEST_F(ProxyDownloadTest, FailedScriptFallsBackToTheFixedProxy) {
  const ScopedEnvironment environment{{"http_proxy", ""}, {"https_proxy", ""}, {"no_proxy", ""}};
  TinyproxyServer open;
  // The fixed proxy leaves loopback direct; a name that is no loopback name
  // but that the proxy resolves to it is sent through.
  const ScopedRunProxies proxies({ProxyMode::Pac, "127.0.0.1:" + std::to_string(open.Port()), "http://127.0.0.1:1/p"},
                                 std::make_shared<ScriptedRunner>("", true));
  const std::string body(20000, 'g');
  mPlain.Serve("/setup.exe", File(body));
  const std::string url = "http://2130706433:" + std::to_string(mPlain.Port()) + "/setup.exe";

  EXPECT_EQ(Download(url, body), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(open.CountRequests("GET " + url), 1u) << open.Log();
  EXPECT_EQ(mLog.CountMessages("web", CLog::Warning, "Proxy configuration script"), 1u) << mLog.Text();
}

}  // namespace
