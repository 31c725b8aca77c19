// The installer's Authenticode check before anything runs: with pins, only a
// program whose intact signature a pinned key made is started; anything else
// ends as an install failure of its own, with one line and without the file.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "CodeSigning.h"
#include "LogCapture.h"
#include "PeImageWriter.h"
#include "TempFolder.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "install/Installer.h"
#include "platform/ProgramStarter.h"

namespace fs = boost::filesystem;
using Morvane::Platform::ProgramStarter;
using Morvane::Platform::StartResult;
using Morvane::Platform::StartStatus;
using Morvane::Test::CodeSigning;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;
using Signer = CodeSigning::Signer;

namespace {

// Records what would have started; every start succeeds.
class RecordingStarter final : public ProgramStarter {
 public:
  StartResult Start(const std::string& program, const std::vector<std::string>&) override {
    mPrograms.push_back(program);
    return {StartStatus::Exited, 0, {}};
  }
  StartResult StartElevated(const std::string& program, const std::vector<std::string>& arguments) override {
    return Start(program, arguments);
  }
  std::string WindowsInstallerProgram() override { return "/usr/bin/true"; }

  std::vector<std::string> mPrograms;
};

class PublisherCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sSigning = std::make_unique<CodeSigning>(); }
  static void TearDownTestSuite() { sSigning.reset(); }

  PublisherCheckTest() : mPins(sSigning->Pin(Signer::Pinned)) {
    mInstaller.mKey = ProductKey("SKU-1", "soft");
    mInstaller.mProductStatus = InstallInProgress;
    mInstaller.mStarter = &mStarter;
    mInstaller.mPublisherPins = &mPins;
  }

  // `source` downloaded as `name`, confirmed, and made the product installer.
  std::string Download(const std::string& source, const std::string& name) {
    const std::string path = mFolder.WriteFile(name, TempFolder::ReadFile(source));
    mInstaller.mInstallerPath = path;
    mInstaller.mInstallerChecksum = ComputeFileChecksum(path);
    WriteConfirmFile(path, mInstaller.mInstallerChecksum, "", ConfirmPathOf(path).string());
    return path;
  }

  static std::unique_ptr<CodeSigning> sSigning;
  LogCapture mLog;
  TempFolder mFolder;
  RecordingStarter mStarter;
  PublisherPins mPins;
  Installer mInstaller;
};

std::unique_ptr<CodeSigning> PublisherCheckTest::sSigning;

struct CheckCase {
  const char* name;
  std::string (*make)(CodeSigning&);
  const char* downloadName;
  bool pinned;  // false: a build without pins
  bool silent;
  bool runs;
  const char* found;  // part of the refusal's log line
};

size_t ImageByte() { return Morvane::Test::BuildPeImage({}).mResourceSection + 8; }

const CheckCase kCheckCases[] = {
    {"PinnedSignerRuns", [](CodeSigning& s) { return s.Sign("a.exe", Signer::Pinned); }, "setup.exe", true, true, true,
     ""},
    {"PinnedSignerRunsInteractively", [](CodeSigning& s) { return s.Sign("b.exe", Signer::Pinned); }, "setup.exe", true,
     false, true, ""},
    {"PinnedSignerNestedRuns",
     [](CodeSigning& s) { return s.Nest("c.exe", Signer::Pinned, s.Sign("c0.exe", Signer::Other)); }, "setup.exe", true,
     true, true, ""},
    {"OtherSignerIsRefused", [](CodeSigning& s) { return s.Sign("d.exe", Signer::Other); }, "setup.exe", true, true,
     false, "Other Publisher"},
    {"OtherSignerIsRefusedInteractively", [](CodeSigning& s) { return s.Sign("e.exe", Signer::Other); }, "setup.exe",
     true, false, false, "not a publisher key"},
    {"ChangedAfterSigningIsRefused",
     [](CodeSigning& s) { return s.WithChangedByte("f.exe", s.Sign("f0.exe", Signer::Pinned), ImageByte()); },
     "setup.exe", true, true, false, "changed after it was signed"},
    {"UnsignedIsRefused", [](CodeSigning& s) { return s.Unsigned(); }, "setup.exe", true, true, false,
     "no Authenticode signature"},
    {"PackageIsRefusedWhereOnlyWindowsCanCheckIt", [](CodeSigning& s) { return s.Sign("g.exe", Signer::Pinned); },
     "setup.msi", true, true, false, "Windows Installer package"},
    {"WithoutPinsUnsignedRuns", [](CodeSigning& s) { return s.Unsigned(); }, "setup.exe", false, true, true, ""},
    {"WithoutPinsOtherSignerRuns", [](CodeSigning& s) { return s.Sign("h.exe", Signer::Other); }, "setup.exe", false,
     true, true, ""},
};

class PublisherCheckCaseTest : public PublisherCheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PublisherCheckCaseTest, OnlyThePublishersProgramRuns) {
  const CheckCase& c = GetParam();
  const PublisherPins none;
  if (!c.pinned) mInstaller.mPublisherPins = &none;
  const std::string path = Download(c.make(*sSigning), c.downloadName);
  mInstaller.mSilent = c.silent;

  mInstaller.InstallSingle();

  if (c.runs) {
    EXPECT_EQ(mStarter.mPrograms.size(), 1u) << mLog.Text();
    EXPECT_EQ(mInstaller.mProductStatus, InstallComplete) << mLog.Text();
    EXPECT_EQ(mLog.Count("not signed by the publisher"), 0u) << mLog.Text();
    return;
  }
  EXPECT_TRUE(mStarter.mPrograms.empty());
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mFailure, (Failure{FailureReason::InstallerNotSigned}));
  EXPECT_EQ(mLog.Count("Installer " + path + " is not signed by the publisher: "), 1u) << mLog.Text();
  EXPECT_TRUE(mLog.Contains(c.found)) << mLog.Text();
  // Gone, with its confirmation: no later run can start it.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(ConfirmPathOf(path)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherCheckCaseTest, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(PublisherCheckTest, RefusalLineNamesTheSignerFoundAndItsKey) {
  Download(sSigning->Sign("names.exe", Signer::Other), "setup.exe");
  mInstaller.InstallSingle();
  EXPECT_TRUE(mLog.Contains("\"/CN=Other Publisher\" (key " + sSigning->Pin(Signer::Other) + "): not a publisher key"))
      << mLog.Text();
}

TEST_F(PublisherCheckTest, ComponentProgramsAreCheckedToo) {
  const std::string good = mFolder.WriteFile("good.exe", TempFolder::ReadFile(sSigning->Sign("k.exe", Signer::Pinned)));
  const std::string bad = mFolder.WriteFile("bad.exe", TempFolder::ReadFile(sSigning->Sign("l.exe", Signer::Other)));
  for (const std::string& path : {good, bad}) {
    InstallerComponent component;
    component.url = "http://127.0.0.1/" + fs::path(path).filename().string();
    component.checksum = ComputeFileChecksum(path);
    component.localPath = path;
    component.kind = fs::path(path).stem().string();
    component.state = InstallerAvailable;
    mInstaller.mComponents.push_back(component);
  }

  mInstaller.InstallComponents();

  ASSERT_EQ(mStarter.mPrograms.size(), 1u);
  EXPECT_EQ(fs::path(mStarter.mPrograms[0]).filename(), "good.exe");
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mFailure, (Failure{FailureReason::InstallerNotSigned}));
  EXPECT_FALSE(fs::exists(bad));
}

}  // namespace
