// The background download in process, against the fixture server, with
// signing keys made per test: what a signed build keeps of a release it
// refuses. The Downloads folder is chosen with the POSIX folder override.
#include "PrefetchRun.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "BoundedWait.h"
#include "FixtureServer.h"
#include "ProductRunLock.h"
#include "ReleaseAnswer.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "TestSigningKey.h"
#include "model/ProductDescription.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
namespace UM = Morvane::UpdateManager;
using namespace Morvane::Test;
using namespace Morvane::Updater;

namespace {

class KeyedManager : public UM::UpdateManager {
 public:
  KeyedManager(const std::string& server, const Headers& headers, const std::string& keys)
      : UpdateManager("", server, headers) {
    ReplaceReleaseVerifier(UM::ReleaseVerifier(keys));
  }
};

enum class Signing { None, OtherKey, BuiltInKey };

struct RefusalCase {
  const char* name;
  Signing signing;
  // The version the product says it runs; empty: not said.
  const char* installedVersion = "";
};

class PrefetchSigningTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override {
    mDownloads = mFolder.Path() / "Downloads";
    fs::create_directories(mDownloads);
    fs::create_directories(mFolder.Path() / "run");
    mEnvironment.Set("UPDATER_FOLDER_DOWNLOADS", mDownloads.string());
    mEnvironment.Set("XDG_RUNTIME_DIR", (mFolder.Path() / "run").string());
    // The updater's own records (the servers' pauses) stay in the test's folder.
    mEnvironment.Set("UPDATER_FOLDER_LOCALAPPDATA", (mFolder.Path() / "appdata").string());
  }

  // Serves release 2.0 of "demo" whose installer holds `body`, signed as `signing` says.
  void Publish(const std::string& body, Signing signing) {
    ReleaseAnswer answer("demo", "2.0");
    answer.Installer(mServer.Url("/files/setup.exe"), body);
    if (signing != Signing::None) answer.Sign(signing == Signing::BuiltInKey ? mBuiltIn : mOther, UM::kRoleRun);
    mServer.Serve("/api/resources/soft/demo/windows/latest", answer.Response());
    FixtureResponse file;
    file.mBody = body;
    file.mHonourRange = true;
    mServer.Serve("/files/setup.exe", file);
  }

  int Prefetch(std::string& errors, const std::string& installedVersion = std::string(),
               const RandomSource& spread = RandomSource()) {
    CommandLineOptions options;
    options.mProductSku = "demo";
    options.mInstalledVersion = installedVersion;
    options.mServer = mServer.BaseUrl();
    options.mPrefetch = true;
    // Without a source for it, the test leaves out the random wait.
    options.mNoDelay = !spread;
    PrefetchSetup setup;
    setup.mRandom = spread;
    setup.mBackgroundPriority = false;  // the test process keeps its own
    const std::string keys = mBuiltIn.PublicKey();
    setup.mMakeManager = [keys](const std::string& server, const UM::UpdateManager::Headers& headers) {
      return std::make_unique<KeyedManager>(server, headers, keys);
    };
    std::ostringstream out;
    const int code = RunPrefetch(options, out, setup);
    errors = out.str();
    return code;
  }

  size_t FileRequests() const {
    size_t count = 0;
    for (const auto& request : mServer.Requests()) count += request.mTarget == "/files/setup.exe";
    return count;
  }

  TempFolder mFolder;
  ScopedEnv mEnvironment;
  fs::path mDownloads;
  FixtureServer mServer;
  TestSigningKey mBuiltIn;
  TestSigningKey mOther;
};

// A release the build's keys did not sign is not fetched, and an installer
// that an earlier run confirmed for the product is removed: nothing is left
// that the exit-time run could start.
TEST_P(PrefetchSigningTest, RefusedReleaseEndsWithOneAndLeavesNothingToRun) {
  const std::string body = Pattern(40000);
  Publish(body, GetParam().signing);
  mFolder.WriteFile("Downloads/setup.exe", body);
  mFolder.WriteFile("Downloads/setup.exe.confirm", "{\"size\": \"" + std::to_string(body.size()) +
                                                       "\", \"checksum\": \"" + Md5Of(body) +
                                                       "\", \"extension\": \".exe\"}\n");

  std::string errors;
  EXPECT_EQ(Prefetch(errors, GetParam().installedVersion), kPrefetchFailed);
  EXPECT_EQ(errors.rfind("updater: prefetch of demo failed: the release is refused: ", 0), 0u) << errors;
  EXPECT_TRUE(fs::is_empty(mDownloads));
  EXPECT_EQ(FileRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Releases, PrefetchSigningTest,
                         ::testing::Values(RefusalCase{"Unsigned", Signing::None},
                                           RefusalCase{"SignedByAnotherKey", Signing::OtherKey},
                                           // Refused whatever the versions say.
                                           RefusalCase{"UnsignedNotNewer", Signing::None, "2.0"},
                                           RefusalCase{"SignedByAnotherKeyOlder", Signing::OtherKey, "3.0"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(PrefetchSigningTest, SignedReleaseIsFetchedAndConfirmedWithoutRunning) {
  const std::string body = Pattern(300000);
  Publish(body, Signing::BuiltInKey);

  std::string errors;
  EXPECT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(TempFolder::ReadFile((mDownloads / "setup.exe").string()), body);
  pt::ptree confirm;
  pt::read_json((mDownloads / "setup.exe.confirm").string(), confirm);
  EXPECT_EQ(confirm.get<std::string>("size"), std::to_string(body.size()));
  EXPECT_EQ(confirm.get<std::string>("checksum"), Md5Of(body));
  EXPECT_EQ(FileRequests(), 1u);
}

// A complete, confirmed release on disk is not fetched again.
TEST_F(PrefetchSigningTest, ConfirmedReleaseOnDiskIsNotFetchedAgain) {
  const std::string body = Pattern(50000);
  Publish(body, Signing::BuiltInKey);
  std::string errors;
  ASSERT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  EXPECT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  EXPECT_EQ(FileRequests(), 1u);
  EXPECT_TRUE(fs::exists(mDownloads / "setup.exe.confirm"));
}

// An exit-time run that takes over while the background download waits for a
// slow resources answer is not kept waiting: the request is stopped, the
// run lock let go well within the taker's 30 s (the answer alone would take
// the whole 60 s limit).
TEST_F(PrefetchSigningTest, ResourcesRequestStopsForTheRunThatTakesOver) {
  FixtureResponse answer;
  answer.mBody = std::string(100000, ' ');
  answer.mTrickleMilliseconds = 500;
  mServer.Serve("/api/resources/soft/demo/windows/latest", answer);
  std::string errors;
  int code = -1;
  std::thread prefetch([&] { code = Prefetch(errors); });
  // Wait until the prefetch holds the run lock and its request has arrived.
  for (int i = 0; i < 2000 && mServer.Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(mServer.Requests().empty());
  ProductRunLock taker("demo");
  const bool taken = taker.TakeOver(kTakeOverTimeout);
  prefetch.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(code, kPrefetchDone) << errors;
  EXPECT_EQ(FileRequests(), 0u);
}

// A busy resources server is asked once; the prefetches after it, for any
// product of that server, send nothing until its time, and end without failing.
TEST_F(PrefetchSigningTest, BusyServerIsAskedOnceAndThenLeftAlone) {
  FixtureResponse busy;
  busy.mStatus = 503;
  busy.mHeaders = {{"Retry-After", "3600"}};
  mServer.Serve("/api/resources/soft/demo/windows/latest", busy);
  std::string errors;
  EXPECT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  EXPECT_EQ(errors, "");
  ASSERT_EQ(mServer.Requests().size(), 1u);
  EXPECT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(mServer.Requests().size(), 1u);
  EXPECT_TRUE(fs::exists(mFolder.Path() / "appdata" / "Morvane" / "Updater" / "not-before"));
}

// Nobody waits for a prefetch: every request it sends says so.
TEST_F(PrefetchSigningTest, EveryRequestSaysNobodyWaits) {
  Publish(Pattern(50000), Signing::BuiltInKey);
  std::string errors;
  ASSERT_EQ(Prefetch(errors), kPrefetchDone) << errors;
  ASSERT_EQ(mServer.Requests().size(), 2u);
  for (const auto& request : mServer.Requests())
    EXPECT_EQ(request.Header("X-Update-Interactivity"), "bg") << request.mTarget;
}

// The random wait before the first request (here the longest, a minute)
// ends at once for an exit-time run that takes over; nothing was sent.
TEST_F(PrefetchSigningTest, SpreadWaitEndsForTheRunThatTakesOver) {
  Publish(Pattern(50000), Signing::BuiltInKey);
  std::promise<void> waiting;
  std::once_flag once;
  const RandomSource longest = [&] {
    std::call_once(once, [&] { waiting.set_value(); });
    return 1.0;
  };
  std::string errors;
  std::future<int> prefetch = std::async(std::launch::async, [&] { return Prefetch(errors, "", longest); });
  std::future<void> started = waiting.get_future();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ProductRunLock taker("demo");
  EXPECT_TRUE(taker.TakeOver(kTakeOverTimeout));
  // Well before the minute is over.
  EXPECT_EQ(AwaitOrEnd(prefetch, std::chrono::seconds(30), "prefetch waiting out its spread"), kPrefetchDone);
  EXPECT_TRUE(mServer.Requests().empty());
}

}  // namespace
