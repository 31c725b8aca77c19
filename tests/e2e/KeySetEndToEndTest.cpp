// The updater with a root key built in, as a black box: release keys come
// from key sets that updater-publish writes; a rotation reaches an
// installation that skipped it, a revoked key's release is refused, and the
// vendor's release installs over an attacker's "999".
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "TestSigningKey.h"

using namespace Morvane::Test;

namespace {

const std::vector<std::vector<std::string>> kRanOnce = {{"/VERYSILENT", "/NORESTART"}};

class KeySetEndToEndTest : public EndToEndFixture {
 protected:
  KeySetEndToEndTest() {
    boost::filesystem::create_directories(mFolder / "keys");
    for (const auto& [name, key] :
         {std::pair<const char*, const TestSigningKey*>{"a", &mA}, {"b", &mB}, {"root2", &mRoot2}})
      key->WritePrivateKey(KeyFile(name));
  }
  std::string KeyFile(const std::string& name) const { return mFolder / ("keys/" + name + ".pem"); }

  void Publish(const std::vector<std::string>& arguments) {
    const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE, arguments, {});
    ASSERT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  }
  // The next key set, signed with the built-in root key (and `extra`), listing `releaseKeys`.
  void PublishKeySet(const std::vector<std::string>& releaseKeys, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--keyset", "--output", Www()};
    for (const std::string& key : releaseKeys) arguments.insert(arguments.end(), {"--release-public", key});
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(Publish(arguments));
    for (const auto& entry : boost::filesystem::directory_iterator(Www() + "/api/keys/windows")) {
      const std::string path = "api/keys/windows/" + entry.path().filename().string();
      mServer.Serve("/" + path, PublishedAnswer(path));
    }
  }
  // Release `version` of "demo", signed with the keys `signers`; returns its installer.
  std::unique_ptr<FakeProgram> PublishRelease(const std::string& version, const std::vector<std::string>& signers) {
    auto installer = std::make_unique<FakeProgram>(mFolder / ("installer-" + version), 0);
    std::vector<std::string> arguments = {
        "--output",    Www(),
        "--sku",       "demo",
        "--version",   version,
        "--installer", mFolder.WriteFile("release/" + version + "/setup.exe", TempFolder::ReadFile(installer->Path())),
        "--base-url",  mServer.BaseUrl() + "/"};
    for (const std::string& signer : signers) arguments.insert(arguments.end(), {"--signing-key", KeyFile(signer)});
    Publish(arguments);
    mServer.Serve("/api/resources/soft/demo/windows/latest", PublishedAnswer("api/resources/soft/demo/windows/latest"));
    mServer.Serve("/files/demo/" + version + "/setup.exe", PublishedAnswer("files/demo/" + version + "/setup.exe"));
    return installer;
  }
  // One run for "demo"; true when the product was restarted as after a successful update.
  bool Update() {
    FakeProgram product(mFolder / ("product-" + std::to_string(++mRuns)), 0);
    const ProgramRun run = RunUpdater(
        {"--product-sku", "demo", "--server", mServer.BaseUrl(), "--", product.Path()},
        {"UPDATER_LOG=file:" + Log(), "UPDATER_LOG_LEVEL=notice", "UPDATER_FOLDER_LOCALAPPDATA=" + Settings()});
    EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
    return product.WasRun() && product.RecordedArguments().empty();
  }
  std::string Log() const { return mFolder / "updater.log"; }
  std::string Settings() const { return mFolder / "localappdata"; }
  std::string LogText() const { return TempFolder::ReadFile(Log()); }

  FixtureServer mServer;
  TestSigningKey mA, mB, mRoot2;
  int mRuns = 0;
};

TEST_F(KeySetEndToEndTest, WithoutAKeySetEveryReleaseIsRefused) {
  const auto installer = PublishRelease("2.0", {"a"});
  EXPECT_FALSE(Update());
  EXPECT_FALSE(installer->WasRun());
  EXPECT_NE(LogText().find("Release 2.0 of demo refused: no valid key set"), std::string::npos) << LogText();
}

TEST_F(KeySetEndToEndTest, RotationRevocationAndRecoveryFromALeakedKey) {
  ASSERT_NO_FATAL_FAILURE(
      PublishKeySet({mA.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE, "--root-public", ROOT_PUBLIC_KEY}));
  // The attacker holds key A and signs "999.0".
  const auto attackers = PublishRelease("999.0", {"a"});
  EXPECT_TRUE(Update());
  EXPECT_EQ(attackers->Runs(), kRanOnce);

  // The vendor moves to B; while A is listed the rollback memory holds 999.
  ASSERT_NO_FATAL_FAILURE(PublishKeySet({mA.PublicKey(), mB.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE}));
  const auto genuine = PublishRelease("2.1", {"b"});
  EXPECT_FALSE(Update());
  EXPECT_FALSE(genuine->WasRun());
  EXPECT_NE(LogText().find("Release 2.1 of demo refused: older than 999.0, installed before"), std::string::npos);

  // A revoked: the memory of 999 goes and the genuine release installs.
  ASSERT_NO_FATAL_FAILURE(PublishKeySet({mB.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE}));
  EXPECT_TRUE(Update());
  EXPECT_EQ(genuine->Runs(), kRanOnce);
  EXPECT_NE(LogText().find("Installed version 999.0 of demo forgotten"), std::string::npos) << LogText();

  // A release signed by the revoked A alone.
  const auto revoked = PublishRelease("2.2", {"a"});
  EXPECT_FALSE(Update());
  EXPECT_FALSE(revoked->WasRun());
  EXPECT_NE(LogText().find("Release 2.2 of demo refused: its signature was made by no built-in key"),
            std::string::npos);
}

// An installation that last ran before both a release key and the root key
// were replaced walks every version on its next run.
TEST_F(KeySetEndToEndTest, InstallationThatSkippedTheRotationsFollowsThem) {
  ASSERT_NO_FATAL_FAILURE(
      PublishKeySet({mA.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE, "--root-public", ROOT_PUBLIC_KEY}));
  const auto first = PublishRelease("2.0", {"a"});
  EXPECT_TRUE(Update());
  EXPECT_EQ(first->Runs(), kRanOnce);

  ASSERT_NO_FATAL_FAILURE(PublishKeySet({mA.PublicKey(), mB.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE}));
  ASSERT_NO_FATAL_FAILURE(PublishKeySet({mB.PublicKey()}, {"--sign-with", SIGNING_KEY_FILE, "--sign-with",
                                                           KeyFile("root2"), "--root-public", mRoot2.PublicKey()}));
  ASSERT_NO_FATAL_FAILURE(PublishKeySet({mB.PublicKey()}, {"--sign-with", KeyFile("root2")}));
  const auto second = PublishRelease("2.1", {"b"});
  EXPECT_TRUE(Update());
  EXPECT_EQ(second->Runs(), kRanOnce);
  for (const char* line : {"Key set 2 trusted", "Key set 3 trusted", "Key set 4 trusted"})
    EXPECT_NE(LogText().find(line), std::string::npos) << line;
  EXPECT_TRUE(boost::filesystem::exists(Settings() + "/Morvane/Updater/keyset"));
}

}  // namespace
