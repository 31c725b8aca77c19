// What runs is what was checked: a download exchanged or linked elsewhere
// after its check is never run.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "download/DownloadVerification.h"
#include "install/Installer.h"

namespace fs = boost::filesystem;
using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::ScopedEnv;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

class InstallerSwapTest : public ::testing::Test {
 protected:
  InstallerSwapTest() {
    mInstaller.mKey = ProductKey("SKU-1", "soft");
    mInstaller.mProductStatus = InstallInProgress;
  }

  void UseAsInstaller(const std::string& path) {
    mInstaller.mInstallerPath = path;
    mInstaller.mInstallerChecksum = ComputeFileChecksum(path);
  }

  LogCapture mLog;
  TempFolder mFolder;
  Installer mInstaller;
};

// The silent run fails after it put another program in the download's
// place; the interactive retry still runs the checked bytes, and a later
// run ("Launch Installer") checks the file again and refuses it.
TEST_F(InstallerSwapTest, FileSwappedDuringTheRunsIsNeverRun) {
  const std::string setup = mFolder / "setup.exe";
  const std::string record = mFolder / "record";
  const std::string swapped = "#!/bin/sh\necho SWAPPED-IN >> " + FakeProgram::ShellQuoted(record) + "\nexit 0\n";
  const std::string flag = mFolder / "swapped";
  mFolder.WriteFile("setup.exe", "#!/bin/sh\necho \"run $*\" >> " + FakeProgram::ShellQuoted(record) + "\nif [ ! -e " +
                                     FakeProgram::ShellQuoted(flag) + " ]; then\n  : > " +
                                     FakeProgram::ShellQuoted(flag) + "\n  printf '%s' " +
                                     FakeProgram::ShellQuoted(swapped) + " > " + FakeProgram::ShellQuoted(setup) +
                                     "\n  exit 1\nfi\nexit 0\n");
  UseAsInstaller(setup);
  mInstaller.mSilent = true;

  mInstaller.InstallSingle();

  EXPECT_EQ(TempFolder::ReadFile(setup), swapped);
  EXPECT_EQ(TempFolder::ReadFile(record), "run /VERYSILENT /NORESTART\nrun \n");
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);

  mInstaller.mProductStatus = InstallInProgress;
  mInstaller.mSilent = false;
  fs::permissions(setup, fs::owner_all);
  mInstaller.InstallSingle();

  EXPECT_EQ(TempFolder::ReadFile(record), "run /VERYSILENT /NORESTART\nrun \n");
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_TRUE(mLog.Contains("Invalid checksum of installer " + setup));
}

// Even a link to a file with the right digest is refused: its target may change at any time.
TEST_F(InstallerSwapTest, LinkInTheInstallersPlaceIsRefused) {
  const FakeProgram program(mFolder / "elsewhere.exe", 0);
  const std::string setup = mFolder / "setup.exe";
  fs::create_symlink(program.Path(), setup);
  UseAsInstaller(setup);

  mInstaller.InstallSingle();

  EXPECT_FALSE(program.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + setup + "\n");
  EXPECT_EQ(mLog.Count("Refused installer " + setup + ": a link is in the file's place"), 1u) << mLog.Text();
}

// The copy that ran is gone afterwards, and nothing else was left behind.
TEST_F(InstallerSwapTest, PrivateCopyIsRemovedAfterTheRun) {
  TempFolder temporary;
  {
    ScopedEnv environment;
    environment.Set("TMPDIR", temporary.Path().string());
    FakeProgram program(mFolder / "setup.exe", 0);
    UseAsInstaller(program.Path());
    mInstaller.InstallSingle();
    EXPECT_EQ(program.Runs().size(), 1u);
  }
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
  EXPECT_TRUE(fs::is_empty(temporary.Path()));
}

}  // namespace
