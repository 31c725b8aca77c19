// The background download and the exit-time run that follows it: the built
// updater started twice as a product would start it, against the fixture
// server, which counts the installer's requests and can hold a transfer
// half-way for as long as a test needs.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "EndToEndFixture.h"
#include "Eventually.h"
#include "FakeProgram.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};
// The installer's size, and where a held transfer stops sending: past the
// downloader's write buffer, so the bytes reach the disk.
constexpr size_t kInstallerSize = 2000000;
constexpr int64_t kHeldAfter = 1200000;

class PrefetchEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    mInstaller = std::make_unique<FakeProgram>(mFolder / "installer", 0);
    mBody = PaddedScript(TempFolder::ReadFile(mInstaller->Path()), kInstallerSize);
    Publish(mServer.BaseUrl() + "/", mBody);
    mProduct = std::make_unique<FakeProgram>(mFolder / "product", 0);
  }

  // The first request for the installer sends kHeldAfter bytes and then
  // nothing until the client leaves; later ones are answered in full.
  void HoldFirstTransfer() {
    FixtureResponse held = PublishedAnswer("files/demo/2.0/setup.exe");
    held.mStallAfter = kHeldAfter;
    mServer.ServeOnce("/files/demo/2.0/setup.exe", held);
  }

  std::vector<std::string> Prefetch() const {
    return {"--prefetch", "--no-delay", "--product-sku", "demo", "--server", mServer.BaseUrl()};
  }
  std::vector<std::string> ExitRun() const {
    return {"--product-sku", "demo", "--server", mServer.BaseUrl(), "--", mProduct->Path(), "--after-update"};
  }

  std::vector<RecordedRequest> InstallerRequests() const {
    std::vector<RecordedRequest> requests;
    for (const auto& request : mServer.Requests())
      if (request.mTarget == "/files/demo/2.0/setup.exe") requests.push_back(request);
    return requests;
  }

  uintmax_t DownloadedBytes() const {
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(Downloads() / "setup.exe", error);
    return error ? 0 : size;
  }

  // Waits for something another process does; false only when it never
  // happens (the deadline ends a hung test, it measures nothing).
  static bool WaitUntil(const std::function<bool()>& condition) {
    return Eventually(condition, std::chrono::seconds(60), std::chrono::milliseconds(20));
  }

  // The whole release was installed once, by a silent run, and the product
  // restarted as after a success.
  void ExpectInstalledOnce() const {
    EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
    EXPECT_EQ(mProduct->RecordedArguments(), std::vector<std::string>{"--after-update"});
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe"));
    EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
  }

  FixtureServer mServer;
  std::string mBody;
  std::unique_ptr<FakeProgram> mInstaller;
  std::unique_ptr<FakeProgram> mProduct;
};

// The prefetch runs without a display; the exit-time run then only installs.
TEST_F(PrefetchEndToEndTest, PrefetchThenExitRunInstallsWithoutFetchingAgain) {
  ServePublished(mServer);
  const ProgramRun prefetch = RunUpdater(Prefetch(), {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(prefetch.mExitCode, 0) << prefetch.mOutput << prefetch.mErrors;
  EXPECT_EQ(prefetch.mErrors, "");
  EXPECT_EQ(prefetch.mOutput, "");
  EXPECT_FALSE(mInstaller->WasRun());
  EXPECT_FALSE(mProduct->WasRun());
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "setup.exe").string()), mBody);
  EXPECT_TRUE(fs::exists(Downloads() / "setup.exe.confirm"));
  ASSERT_EQ(InstallerRequests().size(), 1u);

  const ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  ExpectInstalledOnce();
  EXPECT_EQ(InstallerRequests().size(), 1u);
}

struct PrefetchFailureCase {
  const char* name;
  const char* answerTarget;  // where the published answer is served; elsewhere 404
  const char* error;
};

class PrefetchFailureTest : public PrefetchEndToEndTest, public ::testing::WithParamInterface<PrefetchFailureCase> {};

// Without a display, a prefetch that cannot fetch ends with 1 and one line.
TEST_P(PrefetchFailureTest, EndsWithOneAndOneLine) {
  mServer.Serve(GetParam().answerTarget, PublishedAnswer("api/resources/soft/demo/windows/latest"));
  const ProgramRun run = RunUpdater(Prefetch(), {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mErrors, std::string("updater: prefetch of demo failed: ") + GetParam().error + "\n");
  EXPECT_FALSE(mInstaller->WasRun());
  EXPECT_FALSE(mProduct->WasRun());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PrefetchFailureTest,
    ::testing::Values(PrefetchFailureCase{"UnknownProduct", "/api/resources/soft/other/windows/latest",
                                          "the server gave no usable release of the product"},
                      // The answer is there, the installer is not.
                      PrefetchFailureCase{"MissingInstaller", "/api/resources/soft/demo/windows/latest",
                                          "the download failed or could not be verified"}),
    [](const ::testing::TestParamInfo<PrefetchFailureCase>& info) { return info.param.name; });

// A resources server that sheds load with 503 and Retry-After is asked once:
// the exit-time run restarts the product as it was (a busy server is no
// failed update), and the prefetch after it asks nothing before the time.
TEST_F(PrefetchEndToEndTest, BusyServerIsAskedOnceAndThenLeftAlone) {
  FixtureResponse busy;
  busy.mStatus = 503;
  busy.mHeaders = {{"Retry-After", "3600"}};
  mServer.Serve("/api/resources/soft/demo/windows/latest", busy);

  const ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mProduct->RecordedArguments(), std::vector<std::string>{"--after-update"});
  const std::vector<RecordedRequest> requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A person waits for the exit-time run.
  EXPECT_EQ(requests[0].Header("X-Update-Interactivity"), "fg");

  const ProgramRun prefetch = RunUpdater(Prefetch(), {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(prefetch.mExitCode, 0) << prefetch.mErrors;
  EXPECT_EQ(prefetch.mErrors, "");
  EXPECT_EQ(mServer.Requests().size(), 1u);
  EXPECT_FALSE(mInstaller->WasRun());
}

// A download answered 503 part way: a short Retry-After is waited out and the
// download resumed; a long one stops the run, keeps the partial file and
// restarts the product as it was.
TEST_F(PrefetchEndToEndTest, BusyDownloadWaitsShortPausesAndStopsForLongOnes) {
  HoldFirstTransfer();
  ServePublished(mServer);
  FixtureResponse busy;
  busy.mStatus = 503;
  busy.mHeaders = {{"Retry-After", "3600"}};
  {
    const auto prefetch = StartUpdater(Prefetch(), {"DISPLAY"});
    ASSERT_TRUE(WaitUntil([&] { return DownloadedBytes() >= 262144; })) << DownloadedBytes();
  }  // killed here: a partial file is on disk
  const uintmax_t kept = DownloadedBytes();
  mServer.ServeOnce("/files/demo/2.0/setup.exe", busy);
  ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mProduct->RecordedArguments(), std::vector<std::string>{"--after-update"});
  EXPECT_FALSE(mInstaller->WasRun());
  EXPECT_EQ(DownloadedBytes(), kept);
  EXPECT_EQ(InstallerRequests().size(), 2u);

  // The pause is the resources server's: the next run waits it out, then the short pause of the download.
  fs::remove(mFolder.Path() / "home" / ".config" / "Morvane" / "Updater" / "not-before");
  busy.mHeaders = {{"Retry-After", "1"}};
  mServer.ServeOnce("/files/demo/2.0/setup.exe", busy);
  run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(InstallerRequests().size(), 4u);
}

TEST_F(PrefetchEndToEndTest, PrefetchKilledMidDownloadIsResumedByTheExitRun) {
  HoldFirstTransfer();
  ServePublished(mServer);
  {
    const auto prefetch = StartUpdater(Prefetch(), {"DISPLAY"});
    ASSERT_TRUE(WaitUntil([&] { return DownloadedBytes() >= 262144; })) << DownloadedBytes();
  }  // killed here
  const uintmax_t kept = DownloadedBytes();
  ASSERT_GT(kept, 0u);

  const ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  ExpectInstalledOnce();
  const std::vector<RecordedRequest> requests = InstallerRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The resume starts a little before the end of the kept part.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept - 32768) + "-");
}

TEST_F(PrefetchEndToEndTest, ExitRunStopsARunningPrefetchAndResumesItsDownload) {
  HoldFirstTransfer();
  ServePublished(mServer);
  const auto prefetch = StartUpdater(Prefetch(), {"DISPLAY"});
  ASSERT_TRUE(WaitUntil([&] { return DownloadedBytes() >= 262144; })) << DownloadedBytes();

  const ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  // The prefetch let go: it ended by itself, well before the update did.
  const ProgramRun stopped = prefetch->Finish();
  EXPECT_EQ(stopped.mExitCode, 0) << stopped.mErrors;
  EXPECT_EQ(stopped.mErrors, "");
  ExpectInstalledOnce();
  const std::vector<RecordedRequest> requests = InstallerRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_EQ(requests[1].Header("Range").rfind("bytes=", 0), 0u) << requests[1].Header("Range");
  EXPECT_NE(requests[1].Header("Range"), "bytes=0-");
}

TEST_F(PrefetchEndToEndTest, SecondPrefetchForTheSameProductEndsAtOnce) {
  HoldFirstTransfer();
  ServePublished(mServer);
  const auto first = StartUpdater(Prefetch(), {"DISPLAY"});
  ASSERT_TRUE(WaitUntil([&] { return InstallerRequests().size() == 1; }));

  const ProgramRun second = RunUpdater(Prefetch(), {"DISPLAY"});
  EXPECT_EQ(second.mExitCode, 0) << second.mErrors;
  EXPECT_EQ(second.mErrors, "");
  // Only the first one asks for the installer.
  EXPECT_EQ(InstallerRequests().size(), 1u);
  EXPECT_TRUE(first->IsRunning());
}

// Same size, other bytes: the status computation still finds it complete;
// the check before the install refuses it, and the release is fetched again.
TEST_F(PrefetchEndToEndTest, PrefetchedFileChangedOnDiskIsFetchedAgainAndInstalled) {
  ServePublished(mServer);
  const ProgramRun prefetch = RunUpdater(Prefetch(), {"DISPLAY"});
  ASSERT_EQ(prefetch.mExitCode, 0) << prefetch.mErrors;
  std::string swapped = mBody;
  swapped[swapped.size() - 2] = 'y';
  std::ofstream(Downloads() / "setup.exe", std::ios::binary | std::ios::trunc) << swapped;

  const ProgramRun run = RunUpdater(ExitRun());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  ExpectInstalledOnce();
  const std::vector<RecordedRequest> requests = InstallerRequests();
  ASSERT_EQ(requests.size(), 2u);
  // Fetched whole: nothing of the refused file was kept.
  EXPECT_FALSE(requests[1].HasHeader("Range"));
}

}  // namespace
