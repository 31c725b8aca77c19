// The engine and a busy resources server: a busy answer, to the description
// or to the download, keeps the server paused for later engines, which ask it
// nothing (not even for another product) until its time.
#include <gtest/gtest.h>

#include <cstdint>

#include "FixtureServer.h"
#include "ManagerFixture.h"
#include "manager/UpdateManager.h"

using namespace Morvane::UpdateManager;
using Morvane::Test::FixtureResponse;

namespace {

// Wed, 21 Oct 2015 07:28:00 GMT.
constexpr int64_t kStart = 1445412480;

class ServerPauseTest : public Morvane::Test::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    mClock = [this] { return mNow; };
  }

  static FixtureResponse Busy(int status, const std::string& retryAfter) {
    FixtureResponse busy;
    busy.mStatus = status;
    busy.mHeaders = {{"Retry-After", retryAfter}};
    return busy;
  }

  int64_t mNow = kStart;
};

TEST_F(ServerPauseTest, BusyDescriptionPausesTheServerForEveryProductUntilItsTime) {
  PublishInstaller("demo", "1.2", "setup.exe", "body");
  PublishInstaller("other", "1.2", "other.exe", "body");
  mServer.ServeOnce("/api/resources/soft/demo/windows/latest", Busy(503, "Wed, 21 Oct 2015 08:28:00 GMT"));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mServer.Requests().size(), 1u);
  EXPECT_EQ(mManager->ServerPausedUntil(), kStart + 3600);

  // A later engine, another product: nothing is asked.
  mNow = kStart + 3599;
  CreateManager();
  mManager->AddProduct(LocalFields("other"));
  EXPECT_EQ(mServer.Requests().size(), 1u);
  EXPECT_EQ(mManager->ServerPausedUntil(), kStart + 3600);
  EXPECT_EQ(Status("other"), Unknown);

  // Its time is over: asked again.
  mNow = kStart + 3600;
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mServer.Requests().size(), 2u);
  EXPECT_EQ(mManager->ServerPausedUntil(), 0);
  EXPECT_EQ(Status("demo"), UpdateNeeded);
}

TEST_F(ServerPauseTest, BusyDownloadPausesTheResourcesServer) {
  PublishInstaller("demo", "1.2", "setup.exe", "body");
  mServer.Serve("/files/setup.exe", Busy(429, "120"));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  mManager->SetDownloadHeaders({{"X-Update-Interactivity", "fg"}});
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadInterrupted));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDownloader->mRetryAfterSeconds, 120);
  EXPECT_EQ(mManager->ServerPausedUntil(), kStart + 120);
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("X-Update-Interactivity"), "fg");

  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mServer.Requests().size(), 2u);
  EXPECT_EQ(mManager->ServerPausedUntil(), kStart + 120);
}

}  // namespace
