// Links planted in the Downloads folder by someone else are never written
// through: not at the download's name, not at its confirm file's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "DownloaderFixture.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "download/BackgroundDownloader.h"
#include "download/ConfirmFile.h"

namespace fs = boost::filesystem;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// The fixture's folder is the Downloads folder.
class DownloadLinkTest : public Morvane::Test::DownloaderFixture {
 protected:
  DownloadLinkTest() : mVictim(mElsewhere.WriteFile(".bashrc", "precious")) {}

  // Plants a link to the victim at `name` in the Downloads folder.
  std::string Plant(const std::string& name) const {
    const std::string link = mFolder / name;
    fs::create_symlink(mVictim, link);
    return link;
  }

  TempFolder mElsewhere;
  const std::string mVictim;
};

// A link where the download goes: removed, and the download lands in a file of its own.
TEST_F(DownloadLinkTest, LinkAtTheDownloadNameIsReplacedByTheDownload) {
  FixtureResponse response;
  response.mBody = "installer bytes";
  response.mHonourRange = true;
  mServer.Serve("/files/setup.exe", response);
  const std::string link = Plant("setup.exe");

  EXPECT_EQ(RunSingle(Message("/files/setup.exe", response.mBody)), DownloadStatus::Complete) << mLog.Text();
  EXPECT_EQ(TempFolder::ReadFile(mVictim), "precious");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(TempFolder::ReadFile(link), "installer bytes");
  EXPECT_EQ(mLog.Count("Download: removed a link in the place of "), 1u) << mLog.Text();
}

TEST_F(DownloadLinkTest, LinkAtTheConfirmNameIsReplacedNotWrittenThrough) {
  const std::string setup = mFolder.WriteFile("setup.exe", "abcdef");
  const std::string confirm = Plant("setup.exe.confirm");

  WriteConfirmFile("", "", "", setup);

  EXPECT_EQ(TempFolder::ReadFile(mVictim), "precious");
  EXPECT_FALSE(fs::is_symlink(confirm));
  EXPECT_TRUE(IsConfirmValid(setup, confirm));
  // Nothing but the download and its confirm file remains.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mFolder.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"setup.exe", "setup.exe.confirm"}));
}

// In a shared Downloads folder another user's file at the download's name is
// never written into (nor "resumed"): the download fails with its own reason.
TEST_F(DownloadLinkTest, AnotherUsersFileAtTheDownloadNameIsNeverWritten) {
  FixtureServer server;
  FixtureResponse response;
  response.mBody = "installer bytes";
  response.mHonourRange = true;
  server.Serve("/files/setup.exe", response);
  const std::string planted = mFolder.WriteFile("setup.exe", "inst");
  if (::chown(planted.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "changing owners needs root";

  BackgroundDownloader downloader;
  DownloadMessage message;
  message.mUrl = server.Url("/files/setup.exe");
  message.mFilePath = planted;
  message.mExpectedChecksum = Md5Of(response.mBody);
  message.mExpectedSize = static_cast<int64_t>(response.mBody.size());
  message.mStartingPosition = 4;
  downloader.Start(message, kSingleFile);
  downloader.Wait();

  EXPECT_EQ(downloader.mStatus, DownloadStatus::Failed) << mLog.Text();
  EXPECT_EQ(downloader.mFailureReason, FailureReason::NoDownloadFolder);
  EXPECT_EQ(TempFolder::ReadFile(planted), "inst");
  EXPECT_EQ(mLog.Count("belongs to another user; the Downloads folder cannot be used"), 1u) << mLog.Text();
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
