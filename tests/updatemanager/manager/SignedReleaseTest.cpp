// Signed releases through the whole engine: descriptions from the fixture
// server, real downloads, real installer processes, keys made per test.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "ManagerFixture.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "TestSigningKey.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using namespace Morvane::UpdateManager;
using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::Sha256Of;
using Morvane::Test::TempFolder;
using Morvane::Test::TestSigningKey;
using Runs = std::vector<std::vector<std::string>>;

namespace {

class SignedReleaseTest : public Morvane::Test::ManagerFixture {
 protected:
  // Adds the SHA-256 of `body` and `key`'s signature of the release to `element`.
  static void Sign(pt::ptree& element, const std::string& body, const TestSigningKey& key) {
    const std::string sha256 = Sha256Of(body);
    element.put("sha256", sha256);
    element.put("signature", key.Sign(ProductStatement(element.get<std::string>("product_sku"),
                                                       element.get<std::string>("version"), body.size(), sha256)));
  }
  // Signs every component of `element`, whose files hold `bodies` in order.
  static void SignComponents(pt::ptree& element, const std::vector<std::string>& bodies, const TestSigningKey& key) {
    size_t i = 0;
    for (auto& [name, component] : element.get_child("components")) {
      const std::string sha256 = Sha256Of(bodies.at(i++));
      component.put("sha256", sha256);
      component.put("signature", key.Sign(ComponentStatement(component.get<std::string>("kind"), sha256,
                                                             component.get<uint64_t>("size"))));
    }
  }
  // Requests for files, in order.
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> files;
    for (const auto& request : mServer.Requests())
      if (request.mTarget.rfind("/files/", 0) == 0) files.push_back(request.mTarget);
    return files;
  }
  bool DownloadsEmpty() const { return fs::is_empty(mDownloads); }

  TestSigningKey mKey;
};

TEST_F(SignedReleaseTest, SignedReleaseInstallsWithKeysBuiltIn) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", body);
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  const TestSigningKey retired;
  CreateManager(retired.PublicKey() + ";" + mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("demo", UpToDate, true));
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  EXPECT_FALSE(log.Contains(" refused: ")) << log.Text();
}

// The server swaps the file for another and gives that one's size, MD5 and
// SHA-256, keeping the release's signature: nothing is fetched or run.
TEST_F(SignedReleaseTest, SwappedFileIsRefusedBeforeAnythingIsDownloaded) {
  const FakeProgram genuine(mFolder / "genuine", 0);
  const FakeProgram swapped(mFolder / "swapped", 3);
  const std::string genuineBody = TempFolder::ReadFile(genuine.Path());
  const std::string swappedBody = TempFolder::ReadFile(swapped.Path()) + "# swapped\n";
  pt::ptree signedElement = InstallerElement("demo", "1.2", "setup.exe", genuineBody);
  Sign(signedElement, genuineBody, mKey);
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", swappedBody);
  element.put("sha256", Sha256Of(swappedBody));
  element.put("signature", signedElement.get<std::string>("signature"));
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_EQ(Status("demo"), UpdateNeeded);
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(log.CountMessages("update_manager", CLog::Error,
                              "Release 1.2 of demo refused: installer: its signature was made by no built-in key"),
            1u)
      << log.Text();
  EXPECT_EQ(DistinctStatuses(), (std::vector<uint32_t>{UpdateNeeded, DownloadError}));
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::NotSigned);
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_TRUE(DownloadsEmpty());
  EXPECT_FALSE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));
  EXPECT_FALSE(swapped.WasRun());
  EXPECT_FALSE(genuine.WasRun());
}

// An honest server without signatures, against a build that requires them.
TEST_F(SignedReleaseTest, UnsignedReleaseIsRefusedWhenKeysAreBuiltIn) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_TRUE(log.Contains("Release 1.2 of demo refused: installer: it has no sha256")) << log.Text();
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_FALSE(program.WasRun());
}

// The signature holds but the file that arrives is not the one it names.
TEST_F(SignedReleaseTest, DownloadWhoseSha256DiffersFails) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", body);
  const std::string otherSha256 = Sha256Of("another file");
  element.put("sha256", otherSha256);
  element.put("signature", mKey.Sign(ProductStatement("demo", "1.2", body.size(), otherSha256)));
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(FileRequests(), std::vector<std::string>{"/files/setup.exe"});
  EXPECT_TRUE(log.Contains("Bad SHA-256 for " + (mDownloads / "setup.exe").string())) << log.Text();
  EXPECT_FALSE(log.Contains("Bad checksum for "));
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::FileDamaged);
  EXPECT_FALSE(program.WasRun());
}

TEST_F(SignedReleaseTest, SignedComponentsInstallAndAForgedOneRefusesTheRelease) {
  const FakeProgram audio(mFolder / "audio", 0), video(mFolder / "video", 0);
  const std::vector<std::string> bodies = {TempFolder::ReadFile(audio.Path()), TempFolder::ReadFile(video.Path())};
  const std::vector<Morvane::Test::PublishedComponent> components = {{"audio.exe", "audio", "hash-a", bodies[0]},
                                                                     {"video.exe", "video", "hash-v", bodies[1]}};
  const std::string installer = "installer body";
  pt::ptree element = InstallerElement("suite", "2.0", "suite-patch.zip", installer, components);
  Sign(element, installer, mKey);
  SignComponents(element, bodies, mKey);
  ServeDescription("suite", element);
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("suite"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("suite"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("suite", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("suite"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("suite", InstallComplete));
  EXPECT_EQ(audio.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  EXPECT_EQ(video.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));

  // The next answer lists a video component signed as an audio one.
  auto& list = element.get_child("components");
  auto second = std::next(list.begin());
  second->second.put("signature", list.begin()->second.get<std::string>("signature"));
  ServeDescription("suite", element);
  LogCapture log;
  ASSERT_TRUE(mManager->RefreshProduct(Key("suite")));
  EXPECT_TRUE(log.Contains("Release 2.0 of suite refused: component video: its signature was made by no built-in key"))
      << log.Text();
}

}  // namespace
