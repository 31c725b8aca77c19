// Release keys from key sets through the whole engine: the walk over the
// fixture server's key sets, rotation and revocation of a release key, and
// the recovery of installations that ran an attacker's release.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "ManagerFixture.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "TestSigningKey.h"
#include "UpdaterSettings.h"
#include "manager/InstalledVersions.h"
#include "resources/KeySet.h"

namespace pt = boost::property_tree;
using namespace Morvane::UpdateManager;
using Morvane::Test::FakeProgram;
using Morvane::Test::FixtureResponse;
using Morvane::Test::LogCapture;
using Morvane::Test::Sha256Of;
using Morvane::Test::TempFolder;
using Morvane::Test::TestSigningKey;

namespace {

const int64_t kSignedAt = 1765800000;

class KeyRotationTest : public Morvane::Test::ManagerFixture {
 protected:
  static std::string Raw(const TestSigningKey& key) {
    std::string raw;
    EXPECT_TRUE(DecodeBase64(key.PublicKey(), raw));
    return raw;
  }
  KeySet Anchor() const {
    KeySet anchor;
    std::string why;
    EXPECT_TRUE(AnchorKeySet(mRoot.PublicKey(), 1, anchor, why)) << why;
    return anchor;
  }
  // Publishes version `version` of the key set, listing `releaseKeys`, as
  // "latest" too; signed by the one root key.
  void PublishKeySet(uint64_t version, const std::vector<const TestSigningKey*>& releaseKeys,
                     const std::vector<std::string>& authenticodePins = {}) {
    KeySet k;
    k.mVersion = version;
    k.mAuthenticodePins = authenticodePins;
    k.mRootKeys = {Raw(mRoot)};
    for (const TestSigningKey* key : releaseKeys) k.mReleaseKeys.push_back(Raw(*key));
    k.mSignatures.push_back({KeyIdOf(Raw(mRoot)), mRoot.Sign(KeySetStatement(k))});
    FixtureResponse response;
    response.mBody = KeySetJson(k);
    mServer.Serve("/api/keys/windows/" + std::to_string(version), response);
    mServer.Serve("/api/keys/windows/latest", response);
  }
  // Serves release `version` of "demo", signed by `signers`, for `channel`.
  void PublishRelease(const std::string& version, const FakeProgram& program,
                      const std::vector<const TestSigningKey*>& signers, const std::string& channel = "") {
    const std::string body = TempFolder::ReadFile(program.Path());
    pt::ptree element = InstallerElement("demo", version, "setup-" + version + ".exe", body);
    element.put("sha256", Sha256Of(body));
    element.put("signed_at", std::to_string(kSignedAt));
    element.put("role", kRoleRun);
    if (!channel.empty()) element.put("channel", channel);
    ProductDescription d;
    d.mId = "demo";
    d.mName = "demo";
    EXPECT_TRUE(d.AddResourceServerInfo(element));
    const std::string statement = ReleaseStatement(SignedReleaseOf(d));
    pt::ptree list;
    for (const TestSigningKey* key : signers) {
      pt::ptree entry;
      entry.put("key_id", KeyIdOf(Raw(*key)));
      entry.put("signature", key->Sign(statement));
      list.push_back({"", entry});
    }
    element.add_child("signatures", list);
    ServeDescription("demo", element);
  }
  std::string Refusal() { return mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal; }
  size_t FileRequests() const {
    size_t files = 0;
    for (const auto& request : mServer.Requests()) files += request.mTarget.rfind("/files/", 0) == 0;
    return files;
  }
  void DownloadAndInstall() {
    ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
    ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
    ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                        kEveryComponent));
    ASSERT_TRUE(PollUntil("demo", UpToDate, true));
  }

  TestSigningKey mRoot, mA, mB;
};

TEST_F(KeyRotationTest, WithoutATrustedKeySetEveryReleaseIsRefused) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishRelease("2.0", program, {&mA});
  CreateManagerWithRoots(Anchor());
  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal().rfind("no valid key set", 0), 0u) << Refusal();
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusalReason, FailureReason::NotSigned);
  EXPECT_TRUE(log.Contains("Release 2.0 of demo refused: no valid key set")) << log.Text();
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(FileRequests(), 0u);
  EXPECT_FALSE(program.WasRun());
}

// Key A is replaced by B over two key sets; an installation that last ran
// before the change walks both and takes B's release; A's is refused.
TEST_F(KeyRotationTest, InstallationThatSkippedTheTransitionFollowsTheRotation) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishKeySet(1, {&mA});
  PublishRelease("2.0", program, {&mA});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_EQ(Refusal(), "");

  PublishKeySet(2, {&mA, &mB});
  PublishKeySet(3, {&mB});
  PublishRelease("2.1", program, {&mB});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "");
  EXPECT_EQ(Status("demo"), UpdateNeeded);

  // A release signed by the revoked key A alone.
  PublishRelease("2.2", program, {&mA});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "its signature was made by no built-in key for this release");
}

// An attacker signed 999 with the leaked key A and it was installed; the
// vendor revokes A: the memory of 999 goes, and the genuine 2.1 installs.
TEST_F(KeyRotationTest, RevokingTheLeakedKeyLetsTheGenuineReleaseInstallOverTheAttackers) {
  const FakeProgram attackers(mFolder / "attackers", 0), genuine(mFolder / "genuine", 0);
  PublishKeySet(1, {&mA});
  PublishRelease("999.0", attackers, {&mA});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall());
  ASSERT_EQ(attackers.Runs().size(), 1u);
  EXPECT_EQ(InstalledVersions(InstalledVersionsFile()).Highest(mServer.BaseUrl(), "demo"), "999.0");

  // While A is listed, the genuine release is an older one.
  PublishRelease("2.1", genuine, {&mB});
  PublishKeySet(2, {&mA, &mB});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "older than 999.0, installed before");

  PublishKeySet(3, {&mB});
  CreateManagerWithRoots(Anchor());
  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "");
  EXPECT_TRUE(log.Contains("Installed version 999.0 of demo forgotten")) << log.Text();
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall());
  EXPECT_EQ(genuine.Runs().size(), 1u);
  InstalledVersions versions(InstalledVersionsFile());
  EXPECT_EQ(versions.Highest(mServer.BaseUrl(), "demo"), "2.1");
  versions.SetCurrentKeys(std::vector<std::string>{KeyIdOf(Raw(mB))});
  EXPECT_EQ(versions.Highest(mServer.BaseUrl(), "demo"), "2.1");
}

TEST_F(KeyRotationTest, ReleaseForAChannelInstallsOnlyWithThatAffinity) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishKeySet(1, {&mA});
  PublishRelease("2.0", program, {&mA}, "beta");
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "it was signed for the channel 'beta', this updater follows none");

  CreateManagerWithRoots(Anchor(), {{Morvane::Settings::kAffinityHeader, "beta"}});
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "");
  CreateManagerWithRoots(Anchor(), {{Morvane::Settings::kAffinityHeader, "stable"}});
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(Refusal(), "it was signed for the channel 'beta', this updater follows 'stable'");
}

// Publisher pins in the key set, which the offline root keys sign, replace
// the built-in ones (none here): an installer that no pinned key signed is
// then refused, however validly its release is signed.
TEST_F(KeyRotationTest, PinsOfTheKeySetDecideWhichInstallerRuns) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string pin(64, 'a');
  PublishKeySet(1, {&mA}, {pin});
  PublishRelease("2.0", program, {&mA});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_EQ(Refusal(), "");
  EXPECT_EQ(mManager->InstallPins().Pins(), std::vector<std::string>{pin});
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("demo", InstallError));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mInstaller.mFailure.mReason, FailureReason::InstallerNotSigned);
  EXPECT_FALSE(program.WasRun());

  // The next key set names no pins: the built-in requirement (none) holds again.
  PublishKeySet(2, {&mA});
  CreateManagerWithRoots(Anchor());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_FALSE(mManager->InstallPins().IsRequired());
}

}  // namespace
