/*
 * Checks how Installer::ComputeStatus turns version numbers, files on disk and confirm files into
 * a product status and a count of downloaded bytes. The fixtures write real files into a temporary
 * folder, set the installer's fields directly, and then compare status, bytes, surviving confirm
 * files and log lines. Files and the starting status must be in place before the call, since the
 * result depends on both. The first half covers a product with one installer, the second a product
 * made of components whose own states come from hashes and addresses.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "download/ConfirmFile.h"
#include "install/Installer.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Zero can't mark an absent file, because an empty file of size 0 is a case of its own in the
// table below.
constexpr int kNone = -1;

class InstallerStatusTest : public ::testing::Test {
 protected:
  InstallerStatusTest() {
    mInstaller.mKey = ProductKey("SKU-1", "soft");
    mInstaller.mInstallerPath = mFolder / "setup.exe";
  }

  // A download of `size` bytes at `name`; returns its path.
  std::string Download(const std::string& name, int size) {
    // The size must not be negative: kNone cast to size_t would become a huge length and the
    // string constructor would throw, so callers test for it first.
    return mFolder.WriteFile(name, std::string(static_cast<size_t>(size), 'x'));
  }
  // A confirm file beside `path` that records `size` and `checksum` (the
  // release's MD5 that the download was verified against).
  void Confirm(const std::string& path, int size, const std::string& checksum = "") {
    // WriteFile takes a name inside the folder, so only the last part of the confirm path is
    // passed on. The file therefore lands beside the download only when the download lies directly
    // in mFolder. The size is written as a quoted string, not as a JSON number.
    mFolder.WriteFile(fs::path(ConfirmPathOf(path)).filename().string(), "{\n    \"size\": \"" + std::to_string(size) +
                                                                             "\",\n    \"checksum\": \"" + checksum +
                                                                             "\",\n    \"extension\": \".exe\"\n}\n");
  }
  bool HasConfirm(const std::string& path) { return fs::exists(ConfirmPathOf(path)); }

  // Declared first, so it is built before the folder and the installer and destroyed after them.
  LogCapture mLog;
  TempFolder mFolder;
  Installer mInstaller;
};

// --- Single installer ---

struct StatusCase {
  const char* name;
  uint32_t initial;
  const char* local;
  const char* latest;
  int installerSize;  // kNone: no file
  int confirmSize;    // kNone: no confirm file
  uint32_t expected;
  // The test presets the count to 77, so 0 here means the count was reset and 77 means it was left
  // alone.
  int64_t expectedBytes;
  // Looked at only when confirmSize is not kNone; otherwise the value has no effect.
  bool confirmRemains;
  bool secondLine;  // "Download computing status" is logged
};

// The parameter interface is mixed in separately because InstallerStatusTest already derives from
// ::testing::Test, and TestWithParam would bring in a second copy of that base.
class SingleStatusTest : public InstallerStatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SingleStatusTest, Computes) {
  const StatusCase& c = GetParam();
  const std::string path = mInstaller.mInstallerPath.string();
  if (c.installerSize != kNone) Download("setup.exe", c.installerSize);
  if (c.confirmSize != kNone) Confirm(path, c.confirmSize);
  mInstaller.mProductStatus = c.initial;
  mInstaller.mDownloadedBytes = 77;

  mInstaller.ComputeStatus(c.local, c.latest);

  EXPECT_EQ(mInstaller.mProductStatus, c.expected) << StatusName(mInstaller.mProductStatus);
  EXPECT_EQ(mInstaller.mDownloadedBytes, c.expectedBytes);
  if (c.confirmSize != kNone) {
    EXPECT_EQ(HasConfirm(path), c.confirmRemains);
  }
  // The line carries the initial status, so it has to be logged before the status is changed.
  EXPECT_TRUE(mLog.Contains(std::string("Installer computing status ") + StatusName(c.initial) +
                            " localVersion:" + c.local + " latestVersion:" + c.latest));
  EXPECT_EQ(mLog.Contains("Download computing status "), c.secondLine);
  EXPECT_TRUE(fs::exists(path) == (c.installerSize != kNone)) << "a download is never deleted";
}

// A confirm file counts only if its size equals the download's: 1000 against 1000 gives
// InstallerAvailable and 0 bytes, while 1000 against 999 deletes the confirm file and gives
// DownloadPaused with 1000 bytes. Sizes 0 and 0 agree, yet an empty download is still not
// confirmed. InstallError and DownloadInProgress survive, but only the former also keeps the 77
// bytes. InstallComplete becomes UpToDate even though "abc" is no usable version. Rows without the
// second log line are settled without judging the download, which is why the mismatched confirm
// file in the first row remains.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleStatusTest,
    ::testing::Values(
        StatusCase{"SameVersionWhateverIsOnDisk", UpdateNeeded, "1.2.0", "1.2.0", 1000, 5, UpToDate, 0, true, false},
        StatusCase{"NewerInstalled", UpdateNeeded, "2.0", "1.9.9.9", kNone, kNone, UpToDate, 0, false, false},
        StatusCase{"LatestSinglePiece", UpdateNeeded, "0.0", "1", 1000, kNone, Unknown, 0, false, false},
        StatusCase{"LatestNotANumber", UpdateNeeded, "0.0", "abc", kNone, kNone, Unknown, 0, false, false},
        StatusCase{"NothingDownloaded", Error, "0.0", "2.9.2", kNone, kNone, UpdateNeeded, 0, false, true},
        StatusCase{"OnlyAConfirmFile", Error, "0.0", "2.9.2", kNone, 1000, UpdateNeeded, 0, true, true},
        StatusCase{"PartialDownload", DownloadPaused, "0.0", "2.9.2", 1000, kNone, DownloadPaused, 1000, false, true},
        StatusCase{"PartialWhileInterrupted", DownloadInterrupted, "0.0", "2.9.2", 1000, kNone, DownloadInterrupted,
                   1000, false, true},
        StatusCase{"ConfirmOfAnotherSize", InstallerAvailable, "0.0", "2.9.2", 1000, 999, DownloadPaused, 1000, false,
                   true},
        StatusCase{"EmptyDownloadNeverConfirmed", Unknown, "0.0", "2.9.2", 0, 0, DownloadPaused, 0, false, true},
        StatusCase{"MatchingConfirm", DownloadPaused, "0.0", "2.9.2", 1000, 1000, InstallerAvailable, 0, true, true},
        StatusCase{"InstallErrorIsKept", InstallError, "3.0", "2.0", 1000, 1000, InstallError, 77, true, false},
        StatusCase{"DownloadInProgressIsKept", DownloadInProgress, "0.0", "2.9.2", 1000, kNone, DownloadInProgress, 0,
                   false, false},
        StatusCase{"InstallCompleteBecomesUpToDate", InstallComplete, "0.0", "abc", kNone, kNone, UpToDate, 0, false,
                   false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(InstallerStatusTest, ProbeErrorIsLoggedAndCountsAsAbsent) {
  mInstaller.mInstallerPath = mFolder.Path() / std::string(300, 'n') / "setup.exe";  // name too long
  mInstaller.ComputeStatus("0.0", "2.9.2");

  EXPECT_EQ(mInstaller.mProductStatus, UpdateNeeded);
  EXPECT_TRUE(mLog.Contains("Failed to check file existence. ("));
}

// After a successful install the download and its confirm file are gone:
// that is no trouble worth a warning.
TEST_F(InstallerStatusTest, MissingDownloadIsNoWarning) {
  mInstaller.mInstallerPath = mFolder.Path() / "setup.exe";
  // UpToDate is not kept the way InstallError is: with 0.0 installed and 2.9.2 offered it is
  // worked out again.
  mInstaller.mProductStatus = UpToDate;
  mInstaller.ComputeStatus("0.0", "2.9.2");

  EXPECT_EQ(mInstaller.mProductStatus, UpdateNeeded);
  EXPECT_FALSE(mLog.Contains("Failed to check file existence")) << mLog.Text();
}

TEST_F(InstallerStatusTest, InitStoresAndComputesTheFirstStatus) {
  const std::string path = Download("setup.exe", 10);
  Confirm(path, 10, "abc");
  // ComputeStatus alone would keep InstallError, so reaching InstallerAvailable, with "unknown" in
  // the log, shows that Init resets the status before computing it.
  mInstaller.mProductStatus = InstallError;  // Init starts afresh

  mInstaller.Init(ProductKey("SKU-2", "soft"), "http://127.0.0.1/setup.exe", "abc", path, "/opt/p/uninstall", "0.0",
                  "1.0");

  EXPECT_TRUE(mInstaller.mInitialised);
  EXPECT_EQ(mInstaller.mKey, ProductKey("SKU-2", "soft"));
  EXPECT_EQ(mInstaller.mInstallerUrl, "http://127.0.0.1/setup.exe");
  EXPECT_EQ(mInstaller.mInstallerChecksum, "abc");
  EXPECT_EQ(mInstaller.mUninstallerPath, fs::path("/opt/p/uninstall"));
  EXPECT_EQ(mInstaller.mProductStatus, InstallerAvailable);
  EXPECT_TRUE(mLog.Contains("Installer computing status unknown "));
}

// --- Components ---

struct ComponentStateCase {
  const char* name;
  std::string url;
  std::string localPath;
  std::string installedHash;
  std::string hash;
  uint32_t expected;
};

class ComponentStateTest : public InstallerStatusTest, public ::testing::WithParamInterface<ComponentStateCase> {};

TEST_P(ComponentStateTest, FollowsHashesAndAddresses) {
  const ComponentStateCase& c = GetParam();
  mInstaller.mFetchedHashes = {"fetched"};
  // Error is passed in but expected by no row, so a state that was merely stored would fail.
  mInstaller.AddComponent(c.url, "sum", c.localPath, c.installedHash, c.hash, Error, false, "k", "n", "1");
  ASSERT_EQ(mInstaller.mComponents.size(), 1u);
  EXPECT_EQ(mInstaller.mComponents[0].state, c.expected);
  EXPECT_EQ(mInstaller.mComponents[0].kind, "k");
}

// Equal hashes win first, even with no address or path. Next, a hash listed in mFetchedHashes
// counts as installed, although "h0" differs from "fetched". Only then do the address and local
// path matter: both are needed for UpdateNeeded, and lacking either gives Unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, ComponentStateTest,
    ::testing::Values(ComponentStateCase{"Installed", "http://h/c", "/d/c", "h1", "h1", UpToDate},
                      ComponentStateCase{"InstalledWithoutAddress", "", "", "h1", "h1", UpToDate},
                      ComponentStateCase{"FetchedByAnother", "http://h/c", "/d/c", "h0", "fetched", UpToDate},
                      ComponentStateCase{"ToDownload", "http://h/c", "/d/c", "h0", "h1", UpdateNeeded},
                      ComponentStateCase{"NoAddress", "", "/d/c", "h0", "h1", Unknown},
                      ComponentStateCase{"NoLocalPath", "http://h/c", "", "h0", "h1", Unknown}),
    [](const ::testing::TestParamInfo<ComponentStateCase>& info) { return info.param.name; });

// A silent product with one installed and two downloadable components: a
// component install.
class ComponentStatusTest : public InstallerStatusTest {
 protected:
  // The order of the AddComponent calls fixes the indices used with State: 0 is the installed
  // base, 1 is a.bin and 2 is b.bin.
  ComponentStatusTest() {
    mInstaller.mSilent = true;
    mInstaller.mProductStatus = DownloadPaused;
    mA = mFolder / "a.bin";
    mB = mFolder / "b.bin";
    mInstaller.AddComponent("http://h/base", "s", mFolder / "base.bin", "same", "same", 0, false, "base", "", "");
    mInstaller.AddComponent("http://h/a", "s", mA, "old", "new-a", 0, false, "a", "", "");
    mInstaller.AddComponent("http://h/b", "s", mB, "old", "new-b", 0, false, "b", "", "");
    // The tests below rely on the component path being taken. An ASSERT can't be used here, as it
    // returns a value and a constructor may not.
    EXPECT_TRUE(mInstaller.IsPatchInstall());
  }
  uint32_t State(size_t i) const { return mInstaller.mComponents[i].state; }

  std::string mA;
  std::string mB;
};

// b.bin has no confirm file, so the one for a.bin, which says 1 instead of 100, is left unread and
// survives. The bytes are still summed over both files: 100 + 30 = 130.
TEST_F(ComponentStatusTest, MissingConfirmFileMeansNoConfirmFileIsRead) {
  Download("a.bin", 100);
  Download("b.bin", 30);
  Confirm(mA, 1);  // would be deleted if it were read

  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(mInstaller.mProductStatus, DownloadPaused);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 130);
  EXPECT_TRUE(HasConfirm(mA));
  EXPECT_EQ(State(1), UpdateNeeded);
  EXPECT_TRUE(mLog.Contains("Download computing status download paused download_has_paused:1 download_has_complete:0"));
}

// Each component is judged by itself: a.bin matches at 100, while b.bin has 30 bytes against a
// recorded 31 and loses its confirm file. One failure keeps the whole product at DownloadPaused,
// and the 130 bytes still include the valid a.bin.
TEST_F(ComponentStatusTest, ValidComponentsBecomeAvailableEvenWhenOthersFail) {
  Download("a.bin", 100);
  Download("b.bin", 30);
  Confirm(mA, 100, "s");
  Confirm(mB, 31, "s");

  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(State(0), UpToDate);
  EXPECT_EQ(State(1), InstallerAvailable);
  EXPECT_EQ(State(2), UpdateNeeded);
  EXPECT_TRUE(HasConfirm(mA));
  EXPECT_FALSE(HasConfirm(mB));
  EXPECT_EQ(mInstaller.mProductStatus, DownloadPaused);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 130);
}

// As with a single installer, the byte count drops to 0 once everything is confirmed. The
// installed base component needs neither a file nor a confirm file.
TEST_F(ComponentStatusTest, AllConfirmedMeansInstallerAvailable) {
  Download("a.bin", 100);
  Download("b.bin", 30);
  Confirm(mA, 100, "s");
  Confirm(mB, 30, "s");

  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(mInstaller.mProductStatus, InstallerAvailable);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 0);
  EXPECT_EQ(State(1), InstallerAvailable);
  EXPECT_EQ(State(2), InstallerAvailable);
  EXPECT_TRUE(mLog.Contains("download_has_paused:0 download_has_complete:1"));
}

TEST_F(ComponentStatusTest, FetchedComponentIsNeitherProbedNorCounted) {
  Download("a.bin", 100);
  Download("b.bin", 30);
  // Set after the components were added, so ComputeStatus must derive their states again. The 30
  // bytes of b.bin then drop out of the sum, leaving 100.
  mInstaller.mFetchedHashes = {"new-b"};

  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(State(2), UpToDate);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 100);
  EXPECT_EQ(mInstaller.mProductStatus, DownloadPaused);
}

// A single component that can't be downloaded keeps the product from counting as paused, so both
// logged flags are 0, although the 100 bytes of a.bin are still reported.
TEST_F(ComponentStatusTest, UnavailableComponentMeansUpdateNeeded) {
  mInstaller.mComponents[2].localPath.clear();  // nowhere to download it
  Download("a.bin", 100);

  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(State(2), Unknown);
  EXPECT_EQ(mInstaller.mProductStatus, UpdateNeeded);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 100);
  EXPECT_TRUE(mLog.Contains("download_has_paused:0 download_has_complete:0"));
}

// The fixture starts at DownloadPaused, so this also shows that a paused status doesn't outlive
// its files.
TEST_F(ComponentStatusTest, NothingDownloadedMeansUpdateNeeded) {
  mInstaller.ComputeStatus("0.0", "2.0");

  EXPECT_EQ(mInstaller.mProductStatus, UpdateNeeded);
  EXPECT_EQ(mInstaller.mDownloadedBytes, 0);
}

}  // namespace
