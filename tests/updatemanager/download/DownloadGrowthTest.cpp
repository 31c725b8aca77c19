// How far a download may grow: a size nobody announced is capped, and the
// volume keeps a reserve of free space.
#include "download/BackgroundDownloader.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "DownloaderFixture.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TestContent.h"

namespace fs = boost::filesystem;
using Morvane::Platform::VolumeSpace;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = int64_t{1} << 30;
const char kSpaceLine[] = "not enough free space";

// A body with no length that never ends: only the client can stop it.
FixtureResponse Endless() {
  FixtureResponse response;
  response.mContentLength = false;
  response.mEndlessRepeat = std::string(64 * 1024, 'e');
  return response;
}

FixtureResponse Announced(const std::string& body) {
  FixtureResponse response;
  response.mBody = body;
  return response;
}

class DownloadGrowthTest : public Morvane::Test::DownloaderFixture {
 protected:
  DownloadGrowthTest() : DownloaderFixture(5) {}

  DownloadMessage Message(const std::string& body, int64_t describedSize) const {
    return DownloaderFixture::Message("/files/setup.exe", body, "setup.exe", describedSize);
  }

  DownloadStatus Run(const DownloadMessage& message) { return RunSingle(message); }

  // A volume of `total` bytes whose free space is `freeAtStart` less what
  // the download has put on disk so far.
  void UseVolume(int64_t total, int64_t freeAtStart) {
    mDownloader.mVolumeSpace = [total, freeAtStart](const std::string& path, VolumeSpace& space) {
      boost::system::error_code error;
      const auto written = fs::file_size(path, error);
      space.mTotal = total;
      space.mAvailable = freeAtStart - (error ? 0 : static_cast<int64_t>(written));
      return true;
    };
  }
};

TEST_F(DownloadGrowthTest, EndlessBodyOfUnannouncedSizeStopsAtTheCapAndIsRemoved) {
  EXPECT_GE(BackgroundDownloader::kUnannouncedSizeLimit, 2 * kGiB);
  EXPECT_EQ(mDownloader.mUnannouncedSizeLimit, BackgroundDownloader::kUnannouncedSizeLimit);
  mDownloader.mUnannouncedSizeLimit = 300000;
  mServer.Serve("/files/setup.exe", Endless());
  const DownloadMessage message = Message("", 0);

  EXPECT_EQ(Run(message), DownloadStatus::Failed) << mLog.Text();
  EXPECT_FALSE(fs::exists(message.mFilePath));
  EXPECT_EQ(mLog.Count("Download stopped, the server sent more than 300000 bytes"), 1u) << mLog.Text();
  EXPECT_LE(mDownloader.mSize, 300000);
}

struct SpaceCase {
  const char* mName;
  int64_t mTotal;
  int64_t mFreeAtStart;
  bool mAnnounced;         // Content-Length and described size given.
  DownloadStatus mStatus;  // Failed: stopped for the reserve.
  int64_t mMostWritten;    // Bytes on disk at most when it stopped.
};

// The reserve is min(1 GiB, 5 % of the volume); the body is 2 MiB when announced.
const SpaceCase kSpaceCases[] = {
    // 1 GiB kept free on a large volume: 2 MiB would cut into it, so nothing is fetched.
    {"AnnouncedSizeBeyondTheReserveOfALargeVolume", 100 * kGiB, kGiB + kMiB, true, DownloadStatus::Failed, 0},
    // 5 % of 10 GiB is 512 MiB: 1 GiB free leaves room.
    {"SmallVolumeKeepsFivePercent", 10 * kGiB, kGiB, true, DownloadStatus::Complete, 2 * kMiB},
    {"LargeVolumeWithRoom", 100 * kGiB, 2 * kGiB, true, DownloadStatus::Complete, 2 * kMiB},
    // Unknown size: stopped as the file grows, long before the body would end.
    {"UnannouncedBodyFillingTheVolume", 100 * kGiB, kGiB + 20 * kMiB, false, DownloadStatus::Failed, 20 * kMiB},
};

void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.mName; }

class FreeSpaceTest : public DownloadGrowthTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpaceTest, StopsBeforeTheReserveAndRemovesThePartialFile) {
  const SpaceCase& c = GetParam();
  const std::string body(static_cast<size_t>(2 * kMiB), 'b');
  mServer.Serve("/files/setup.exe", c.mAnnounced ? Announced(body) : Endless());
  UseVolume(c.mTotal, c.mFreeAtStart);
  int64_t largest = 0;
  const auto measure = mDownloader.mVolumeSpace;
  mDownloader.mVolumeSpace = [&largest, measure](const std::string& path, VolumeSpace& space) {
    boost::system::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error) largest = std::max(largest, static_cast<int64_t>(size));
    return measure(path, space);
  };
  const DownloadMessage message = Message(body, c.mAnnounced ? 2 * kMiB : 0);

  EXPECT_EQ(Run(message), c.mStatus) << mLog.Text();
  const bool stopped = c.mStatus == DownloadStatus::Failed;
  EXPECT_EQ(fs::exists(message.mFilePath), !stopped);
  EXPECT_EQ(mLog.Count(kSpaceLine), stopped ? 1u : 0u) << mLog.Text();
  EXPECT_LE(largest, c.mMostWritten);
  if (!stopped) {
    EXPECT_EQ(fs::file_size(message.mFilePath), body.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeSpaceTest, ::testing::ValuesIn(kSpaceCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(DownloadGrowthTest, VolumeThatCannotTellItsSpaceIsNotJudged) {
  const std::string body(100000, 'b');
  mServer.Serve("/files/setup.exe", Announced(body));
  mDownloader.mVolumeSpace = [](const std::string&, VolumeSpace&) { return false; };
  EXPECT_EQ(Run(Message(body, 100000)), DownloadStatus::Complete) << mLog.Text();
}

// The real volume of the Downloads folder is asked by default.
TEST_F(DownloadGrowthTest, RealVolumeLetsASmallDownloadThrough) {
  const std::string body(100000, 'b');
  mServer.Serve("/files/setup.exe", Announced(body));
  VolumeSpace space;
  ASSERT_TRUE(mDownloader.mVolumeSpace(mFolder.Path().string(), space));
  if (space.mAvailable < kGiB + 10 * kMiB) GTEST_SKIP() << "the temporary folder's volume is nearly full";
  EXPECT_EQ(Run(Message(body, 100000)), DownloadStatus::Complete) << mLog.Text();
}

}  // namespace
