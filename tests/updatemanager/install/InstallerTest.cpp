/*
 * Checks with GoogleTest how an Installer record turns downloaded files into an installed product:
 * it verifies them, runs them as programs or unpacks them as archives, and reports through status,
 * error text, failure and log. The fixture supplies a record in mid-install, a temporary folder
 * and a log capture. A test puts fake programs or built archives into that folder, sets the
 * record's fields directly, calls one method and reads back runs, fields and files. Later sections
 * cover components, the choice between them and the full installer, extraction limits, and copies
 * of the record. Parameterised suites keep their cases as table rows.
 */
#include "install/Installer.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <functional>
#include <optional>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "ZipBuilder.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "model/ProductDescription.h"

namespace fs = boost::filesystem;
using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::Test::ZipBuilder;
using namespace Morvane::UpdateManager;

namespace {

using Runs = std::vector<std::vector<std::string>>;
// Expected arguments are compared as whole lists, order included. A Runs value has one list per
// start, so {kSilent, {}} means a silent run followed by a run without arguments, while {{}} is
// one run without arguments and not zero runs.
const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};

// Looks at the owner's execute bit alone, which is one of the bits that Download() takes away.
bool IsExecutable(const std::string& path) { return (fs::status(path).permissions() & fs::owner_exe) != 0; }

// Each test gets a fresh record, folder and log, so nothing carries over between tests. Status and
// progress start at values that a finished install changes, which lets a test tell "left alone"
// from "set".
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    // The SKU appears in the log lines that name the product, and the type "soft" is the one for
    // which the patch decision table expects a component install to be possible.
    mInstaller.mKey = ProductKey("SKU-1", "soft");
    mInstaller.mProductStatus = InstallInProgress;
    mInstaller.mInstallProgress = 0.5;
  }

  // A fake installer as it lies after a download: not executable.
  FakeProgram Download(const std::string& name, const std::vector<int>& exitCodes) {
    // One exit code per start, in order: {1, 0} fails the first run and succeeds on the second.
    FakeProgram program(mFolder / name, exitCodes);
    // Without add_perms or remove_perms this call replaces the whole mode, here with 0644, so the
    // execute bits are gone and a test can see whether the installer put one back.
    fs::permissions(program.Path(), fs::owner_read | fs::owner_write | fs::group_read | fs::others_read);
    return program;
  }

  // Makes `path` the product installer, with its true checksum.
  void UseAsInstaller(const std::string& path) {
    mInstaller.mInstallerPath = path;
    // The checksum is taken at the time of this call, so the file must already have its final
    // content. Tests that need a mismatch overwrite the field afterwards.
    mInstaller.mInstallerChecksum = ComputeFileChecksum(path);
  }

  // A component with its true checksum.
  InstallerComponent& AddComponent(const std::string& kind, const std::string& path, uint32_t state) {
    InstallerComponent component;
    component.url = "http://127.0.0.1/" + kind;
    // Also evaluated when a test passes a path with no file behind it; that test replaces the
    // result straight away.
    component.checksum = ComputeFileChecksum(path);
    component.localPath = path;
    component.kind = kind;
    component.hash = "new-" + kind;
    component.state = state;
    mInstaller.mComponents.push_back(component);
    // The reference points into the vector, and the next push_back may move the elements. Use it
    // within the same statement, as the callers do, and go through mComponents[i] later.
    return mInstaller.mComponents.back();
  }

  // Members are destroyed in reverse order, so the record goes first, while the folder and the log
  // capture still exist.
  LogCapture mLog;
  TempFolder mFolder;
  Installer mInstaller;
};

// --- Single installer runs ---

struct RunCase {
  const char* name;
  bool silent;
  // One code per run the case allows for. A spare code at the end, as in
  // InteractiveFailureIsNotRetried, gives an unwanted retry the chance to succeed and so to show
  // up in the expected runs.
  std::vector<int> exitCodes;
  Runs expectedRuns;
  uint32_t expectedStatus;
  const char* expectedLine;  // followed by the installer path
  // An empty value stands for no failure, also when the silent attempt failed and the interactive
  // one then succeeded.
  Failure expectedFailure;   // the last run's code
};

class SingleRunTest : public InstallerTest, public ::testing::WithParamInterface<RunCase> {};

// Follows one InstallSingle() call from a verified file to its report. With mSilent set, a failing
// silent run is followed by one interactive run, and the outcome of the last run decides status,
// log line and failure.
TEST_P(SingleRunTest, RunsWithSwitchesRetriesAndReports) {
  const RunCase& c = GetParam();
  FakeProgram program = Download("setup.exe", c.exitCodes);
  UseAsInstaller(program.Path());
  mInstaller.mSilent = c.silent;
  // Text from before the run, to show that a success leaves it alone and a failed run appends to
  // it.
  mInstaller.mErrorText = "kept";

  mInstaller.InstallSingle();

  EXPECT_EQ(program.Runs(), c.expectedRuns);
  EXPECT_EQ(mInstaller.mProductStatus, c.expectedStatus);
  // The fixture starts at 0.5; the progress falls back to -1.0 after success and failure alike.
  EXPECT_EQ(mInstaller.mInstallProgress, -1.0);
  // Exactly one outcome line is wanted, so a retry that succeeds must not also log the first
  // failure under the same text.
  EXPECT_EQ(mLog.Count(c.expectedLine + program.Path()), 1u);
  // The blank after the path belongs to the line even when there are no extra arguments; they
  // would follow it.
  EXPECT_TRUE(mLog.Contains("Run " + program.Path() + " "));
  EXPECT_TRUE(mLog.Contains(std::string("Open") + (c.silent ? " silent" : "") + " installer " + program.Path()));
  EXPECT_EQ(mInstaller.mFailure, c.expectedFailure);
  if (c.expectedStatus == InstallError)
    EXPECT_EQ(mInstaller.mErrorText, "kept\nInstall failed " + program.Path() + "\n");
  else
    EXPECT_EQ(mInstaller.mErrorText, "kept");
}

// SilentFailureTwice shows which code is kept: the silent run exits with 1, the interactive retry
// with 7, and the failure carries 7. In InteractiveFailureIsNotRetried the second code, 0, is
// never reached, because only a silent install has a second attempt.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SingleRunTest,
    ::testing::Values(RunCase{"SilentSuccess", true, {0}, {kSilent}, InstallComplete, "Install ok for installer ", {}},
                      RunCase{"SilentFailureThenInteractiveSuccess",
                              true,
                              {1, 0},
                              {kSilent, {}},
                              InstallComplete,
                              "Install firstly failed with silent install then succeed for installer ",
                              {}},
                      RunCase{"SilentFailureTwice",
                              true,
                              {1, 7},
                              {kSilent, {}},
                              InstallError,
                              "Install failed for installer ",
                              {FailureReason::InstallerExitCode, 7}},
                      RunCase{"InteractiveSuccess", false, {0}, {{}}, InstallComplete, "Install ok for installer ", {}},
                      RunCase{"InteractiveFailureIsNotRetried",
                              false,
                              {1, 0},
                              {{}},
                              InstallError,
                              "Install failed for installer ",
                              {FailureReason::InstallerExitCode, 1}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// The silent run uses the extra arguments up, so the interactive retry starts with none. Exit
// codes 1 and 0 force that retry, and the emptied field afterwards shows that the text was
// consumed and not just skipped.
TEST_F(InstallerTest, ExtraArgumentsGoToOneRunOnly) {
  FakeProgram program = Download("setup.exe", {1, 0});
  UseAsInstaller(program.Path());
  mInstaller.mSilent = true;
  mInstaller.mInstallerArguments = "/DIR=\"a b\" /LOG";

  mInstaller.InstallSingle();

  // The text is one more element of the command line, split by the child as
  // any command line: quotes group, spaces separate.
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART", "/DIR=a b", "/LOG"}, {}}));
  EXPECT_EQ(mInstaller.mInstallerArguments, "");
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
  EXPECT_TRUE(mLog.Contains("Run " + program.Path() + " /DIR=\"a b\" /LOG"));
}

// The extra text is read as a command line; each of its arguments reaches the
// installer as written there, quotes and backslashes included.
TEST_F(InstallerTest, ExtraArgumentsKeepQuotesBackslashesAndEmptyOnes) {
  FakeProgram program(mFolder / "setup.exe", 0);
  // Read with the Windows quoting rules: the two backslashes before the closing quote of /LOG give
  // one backslash and end the quoted part, \" inside quotes gives a plain quote, "" is an argument
  // of its own, and the single backslash after App is literal because a space follows it, not a
  // quote.
  mInstaller.mInstallerArguments = R"(/LOG="C:\Logs\\" "say \"hi\"" "" /DIR=C:\App\ tail)";

  // Called directly, without InstallSingle(), so no checksum has to be set here.
  EXPECT_TRUE(mInstaller.RunInstaller(program.Path(), true));

  EXPECT_EQ(program.Runs(),
            (Runs{{"/VERYSILENT", "/NORESTART", R"(/LOG=C:\Logs\)", R"(say "hi")", "", R"(/DIR=C:\App\)", "tail"}}));
}

TEST_F(InstallerTest, VerifiedDownloadIsMadeExecutableBeforeItRuns) {
  FakeProgram program = Download("setup.exe", {0});
  UseAsInstaller(program.Path());
  // Guards the premise: were the file executable from the start, the check after the install would
  // prove nothing.
  ASSERT_FALSE(IsExecutable(program.Path()));

  mInstaller.InstallSingle();

  EXPECT_TRUE(IsExecutable(program.Path()));
  EXPECT_EQ(program.Runs().size(), 1u);
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
}

// A refused file is reported through the error text, the failure reason and the log, while the
// product status keeps its value. Code that watches the status alone does not see the refusal. The
// execute bit must stay off too, which fixes the order: verify first, then change the permissions.
TEST_F(InstallerTest, ChecksumMismatchRunsNothingAndLeavesInstallInProgress) {
  FakeProgram program = Download("setup.exe", {0});
  UseAsInstaller(program.Path());
  mInstaller.mInstallerChecksum = std::string(32, '0');

  mInstaller.InstallSingle();

  EXPECT_FALSE(program.WasRun());
  EXPECT_FALSE(IsExecutable(program.Path()));
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + program.Path() + "\n");
  EXPECT_EQ(mInstaller.mFailure.mReason, FailureReason::FileDamaged);
  EXPECT_TRUE(mLog.Contains("Invalid checksum of installer " + program.Path()));
}

// A missing checksum counts as a refusal and not as "nothing to check". The error text is the same
// as for a mismatch; the log line tells the two apart.
TEST_F(InstallerTest, InstallerWithoutExpectedChecksumIsNeverRun) {
  FakeProgram program = Download("setup.exe", {0});
  UseAsInstaller(program.Path());
  mInstaller.mInstallerChecksum.clear();

  mInstaller.InstallSingle();

  EXPECT_FALSE(program.WasRun());
  EXPECT_FALSE(IsExecutable(program.Path()));
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + program.Path() + "\n");
  EXPECT_TRUE(mLog.Contains("No checksum to verify installer " + program.Path()));
}

// The MD5 matches; the SHA-256 the release names decides as well.
TEST_F(InstallerTest, Sha256MismatchRunsNothingAndMatchRuns) {
  FakeProgram program = Download("setup.exe", {0});
  UseAsInstaller(program.Path());
  const std::string sha256 = ComputeFileDigests(program.Path(), kWithSha256).mSha256;
  // A SHA-256 in hex has 64 digits. Without this guard a digest that was not computed could pass
  // for a release that names none, and such installers do run in the other tests, so the second
  // half would pass without a comparison.
  ASSERT_EQ(sha256.size(), 64u);
  mInstaller.mInstallerSha256 = std::string(64, '0');

  mInstaller.InstallSingle();
  EXPECT_FALSE(program.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + program.Path() + "\n");
  EXPECT_TRUE(mLog.Contains("Invalid SHA-256 of installer " + program.Path()));
  // The absence of this line shows that the MD5 check had passed and that the SHA-256 alone
  // stopped the run.
  EXPECT_FALSE(mLog.Contains("Invalid checksum of installer "));

  // The same record is used again: a refusal leaves it able to install once the expected digest
  // fits.
  mInstaller.mInstallerSha256 = sha256;
  mInstaller.mSilent = true;
  mInstaller.InstallSingle();
  EXPECT_EQ(program.Runs(), (Runs{kSilent}));
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
}

// The SHA-256 rule holds for a component as it does for the single installer. AddComponent() fills
// in just the MD5, so the wrong digest is set through the returned reference.
TEST_F(InstallerTest, ComponentSha256MismatchRunsNothing) {
  FakeProgram component = Download("audio", {0});
  AddComponent("audio", component.Path(), InstallerAvailable).sha256 = std::string(64, 'e');

  EXPECT_FALSE(mInstaller.InstallComponent(mInstaller.mComponents[0]));
  EXPECT_FALSE(component.WasRun());
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + component.Path() + "\n");
  EXPECT_TRUE(mLog.Contains("Invalid SHA-256 of installer " + component.Path()));

  // Only the digest changes between the two calls, so the run that now happens can be put down to
  // it.
  mInstaller.mComponents[0].sha256 = ComputeFileDigests(component.Path(), kWithSha256).mSha256;
  EXPECT_TRUE(mInstaller.InstallComponent(mInstaller.mComponents[0]));
  EXPECT_EQ(component.Runs(), (Runs{kSilent}));
}

// The existence check comes before the checksum check: the message speaks of a missing file and
// not of a failed checksum. Unlike a mismatch, a missing file does move the status to
// InstallError, though both give the reason FileDamaged.
TEST_F(InstallerTest, MissingInstallerFileIsAnInstallError) {
  mInstaller.mInstallerPath = mFolder / "gone.exe";
  mInstaller.mInstallerChecksum = std::string(32, '0');

  mInstaller.InstallSingle();

  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mErrorText, "Installer file does not exist on disk:\n" + (mFolder / "gone.exe") + "\n");
  EXPECT_EQ(mInstaller.mFailure.mReason, FailureReason::FileDamaged);
  EXPECT_TRUE(mLog.Contains("\"" + (mFolder / "gone.exe") + "\" does not exist"));
}

TEST_F(InstallerTest, ArchiveRecordedByConfirmFileIsExtractedNotRun) {
  const std::string archive = ZipBuilder().Add("bin/tool.txt", "patched").Write(mFolder / "setup.exe");
  UseAsInstaller(archive);
  // The confirm file beside the download records ".zip", and that wins over the .exe in the file's
  // own name. Without it, the name would speak for a program.
  WriteConfirmFile(archive, "", ".zip", "");
  mInstaller.mTargetFolder = mFolder / "product";

  mInstaller.InstallSingle();

  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
  EXPECT_EQ(TempFolder::ReadFile(mFolder / "product/bin/tool.txt"), "patched");
  // An "Open" line is logged when a program is started, so its absence, together with the missing
  // execute bit, shows that the archive was not treated as one.
  EXPECT_FALSE(mLog.Contains("Open"));
  EXPECT_FALSE(IsExecutable(archive));
}

// A refused entry makes extraction return false, which gives the status Error, whereas an archive
// that cannot be read at all gives InstallError. No target folder is set, so the destination is
// the archive's own folder and "../escape.txt" would land in its parent.
TEST_F(InstallerTest, ArchiveWithRefusedEntryFailsAsUnzipError) {
  const std::string archive = ZipBuilder().Add("../escape.txt", "x").Write(mFolder / "patch.zip");
  UseAsInstaller(archive);

  mInstaller.InstallSingle();

  EXPECT_EQ(mInstaller.mProductStatus, Error);
  EXPECT_EQ(mInstaller.mErrorText, "Unzip failed " + archive + "\n");
  EXPECT_TRUE(mLog.Contains("Unzip failed of installer " + archive));
  EXPECT_FALSE(fs::exists(mFolder.Path().parent_path() / "escape.txt"));
}

// Here the zip code throws instead of returning false, and InstallSingle() turns the exception
// into an InstallError with the exception's reason in the text.
TEST_F(InstallerTest, DamagedArchiveIsAnInstallErrorNamingTheCause) {
  const std::string archive = mFolder.WriteFile("patch.zip", "this is not a zip archive at all");
  UseAsInstaller(archive);

  mInstaller.InstallSingle();

  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  // The text names the file and the library's reason.
  const std::string prefix = "Failed to run installer " + archive + " ";
  // rfind with start position 0 can match at the beginning only, so this tests for a prefix.
  EXPECT_EQ(mInstaller.mErrorText.rfind(prefix, 0), 0u) << mInstaller.mErrorText;
  EXPECT_NE(mInstaller.mErrorText.find("Not a ZIP archive"), std::string::npos) << mInstaller.mErrorText;
  EXPECT_TRUE(mLog.Contains("Failed to run installer: "));
}

// --- Starting programs ---

TEST_F(InstallerTest, PathGivenInQuotesIsNotQuotedTwice) {
  fs::create_directories(mFolder.Path() / "my programs");
  FakeProgram program(mFolder / "my programs/set up.exe", 0);

  EXPECT_TRUE(mInstaller.RunInstaller("\"" + program.Path() + "\"", true));
  EXPECT_TRUE(mInstaller.RunInstaller(program.Path(), true));

  // Quoted twice, the path would split and spill into the arguments.
  EXPECT_EQ(program.Runs(), (Runs{kSilent, kSilent}));
}

// No shell may interpret the path or the arguments on the way to the program. The double quotes
// group "/LOG=$HOME;x & y" into one argument and disappear; single quotes have no such role in a
// Windows command line and arrive as written.
TEST_F(InstallerTest, ShellCharactersReachTheProgramUnchanged) {
  const std::string folder = mFolder / "it's $HOME; `id` & more";
  fs::create_directories(folder);
  FakeProgram program(folder + "/setup $(id).exe", 0);
  mInstaller.mInstallerArguments = "\"/LOG=$HOME;x & y\" '|'";

  EXPECT_TRUE(mInstaller.RunInstaller(program.Path(), false));

  EXPECT_EQ(program.Runs(), (Runs{{"/LOG=$HOME;x & y", "'|'"}}));
}

TEST_F(InstallerTest, PathWithInnerQuoteIsRefused) {
  // Such a path cannot be the program element of a Windows command line: the
  // rest would be taken as arguments and swallow the switches.
  FakeProgram program(mFolder / "a\" b", 0);

  EXPECT_FALSE(mInstaller.RunInstaller(program.Path(), true));
  EXPECT_FALSE(program.WasRun());
  EXPECT_TRUE(mLog.Contains("Refused to start installer "));
}

// An installer that runs and exits with 3 and a path with no program behind it both return false,
// so the return value alone does not say whether anything ran.
TEST_F(InstallerTest, ExitCodeDecidesAndStartFailureIsFailure) {
  FakeProgram failing(mFolder / "failing", 3);
  EXPECT_FALSE(mInstaller.RunInstaller(failing.Path(), false));
  EXPECT_TRUE(failing.WasRun());
  EXPECT_FALSE(mInstaller.RunInstaller(mFolder / "absent", false));
}

TEST_F(InstallerTest, InstallerThatCannotStartIsNamedApartFromAnExitCode) {
  // Verified bytes that no system can start as a program.
  const std::string path = mFolder / "setup.exe";
  std::ofstream(path, std::ios::binary) << std::string(64, '\0');
  UseAsInstaller(path);
  // A stale failure from an earlier run. The result must replace the reason and also drop the old
  // code 3, since the comparison below expects a failure without a code.
  mInstaller.mFailure = {FailureReason::InstallerExitCode, 3};

  mInstaller.InstallSingle();

  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mFailure, Failure{FailureReason::InstallerNotStarted});
}

// RunUninstaller() shares the silent switches with the installer but must neither pass on nor use
// up mInstallerArguments, which stay in place for the next installer run.
TEST_F(InstallerTest, UninstallerGetsNoExtraArgumentsAndLeavesThem) {
  FakeProgram uninstaller(mFolder / "uninstall", 0);
  mInstaller.mInstallerArguments = "/EXTRA";

  EXPECT_TRUE(mInstaller.RunUninstaller(uninstaller.Path(), true));

  EXPECT_EQ(uninstaller.Runs(), (Runs{kSilent}));
  EXPECT_EQ(mInstaller.mInstallerArguments, "/EXTRA");
  EXPECT_TRUE(mLog.Contains("Open silent uninstaller " + uninstaller.Path()));
}

// --- Components ---

TEST_F(InstallerTest, WithoutFilterOnlyAvailableComponentsAreInstalled) {
  FakeProgram current = Download("current", {0});
  FakeProgram pending = Download("pending", {0});
  FakeProgram ready = Download("ready", {0});
  // Three states side by side, of which InstallerAvailable is the one that qualifies. The order
  // matters below, where the components are looked up by index.
  AddComponent("current", current.Path(), UpToDate);
  AddComponent("pending", pending.Path(), UpdateNeeded);
  AddComponent("ready", ready.Path(), InstallerAvailable);

  mInstaller.InstallComponents();

  EXPECT_FALSE(current.WasRun());
  EXPECT_FALSE(pending.WasRun());
  // A component's first run is silent even in an interactive install.
  EXPECT_EQ(ready.Runs(), (Runs{kSilent}));
  EXPECT_EQ(mInstaller.mComponents[2].state, InstallComplete);
  EXPECT_EQ(mInstaller.mComponents[1].state, UpdateNeeded);
  // The product counts as complete although "pending" still needs an update: components that were
  // passed over do not hold the status back.
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
  EXPECT_EQ(mInstaller.mInstallProgress, -1.0);
}

// With no kind filter, finding nothing to install is an error. The product key goes into the log
// line but not into the error text.
TEST_F(InstallerTest, WithoutFilterNothingAvailableIsAnInstallError) {
  FakeProgram current = Download("current", {0});
  FakeProgram pending = Download("pending", {0});
  AddComponent("current", current.Path(), UpToDate);
  AddComponent("pending", pending.Path(), UpdateNeeded);

  mInstaller.InstallComponents();

  EXPECT_FALSE(current.WasRun());
  EXPECT_FALSE(pending.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mErrorText, "No component to install\n");
  EXPECT_EQ(mLog.Count("No component to install for product SKU-1"), 1u);

  // No components at all: the same.
  mInstaller.mComponents.clear();
  // Set back because the first call left InstallError here; otherwise the check after the second
  // call would pass whatever that call did.
  mInstaller.mProductStatus = InstallInProgress;
  mInstaller.InstallComponents();
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mLog.Count("No component to install for product SKU-1"), 2u);
}

// A filter replaces the state test instead of adding to it: "chosen" runs although it is UpToDate,
// and "first" is skipped although it is InstallerAvailable.
TEST_F(InstallerTest, KindFilterInstallsTheChosenComponentWhateverItsState) {
  FakeProgram first = Download("first", {0});
  FakeProgram chosen = Download("chosen", {0});
  AddComponent("first", first.Path(), InstallerAvailable);
  AddComponent("chosen", chosen.Path(), UpToDate);
  mInstaller.mKindFilter = "chosen";

  mInstaller.InstallComponents();

  EXPECT_FALSE(first.WasRun());
  EXPECT_TRUE(chosen.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
}

// In contrast to the unfiltered case, an unmatched filter is not turned into an error, and the
// status stays at what the fixture set.
TEST_F(InstallerTest, KindFilterWithoutMatchLeavesStatus) {
  FakeProgram first = Download("first", {0});
  AddComponent("first", first.Path(), InstallerAvailable);
  mInstaller.mKindFilter = "other";

  mInstaller.InstallComponents();

  EXPECT_FALSE(first.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
}

// Components run in list order, and the first failure ends the loop, so "later" is never started
// although it is ready.
TEST_F(InstallerTest, FirstFailingComponentStopsTheRest) {
  FakeProgram broken = Download("broken", {1});
  FakeProgram later = Download("later", {0});
  AddComponent("broken", broken.Path(), InstallerAvailable);
  AddComponent("later", later.Path(), InstallerAvailable);

  mInstaller.InstallComponents();

  EXPECT_EQ(broken.Runs(), (Runs{kSilent}));  // interactive install: no retry
  EXPECT_FALSE(later.WasRun());
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  // The leading newline comes from appending: the failure of a run is added after the existing
  // text and a line break, and here that text was empty.
  EXPECT_EQ(mInstaller.mErrorText, "\nInstall failed " + broken.Path() + "\n");
  EXPECT_TRUE(mLog.Contains("Error during install of " + broken.Path()));
  EXPECT_TRUE(mLog.Contains("Failed to run installer: \"" + broken.Path() + "\""));
}

// The first run is silent in both modes, but the second attempt depends on mSilent. With codes 1
// and 0 the retry succeeds and the product ends as complete.
TEST_F(InstallerTest, SilentComponentInstallRetriesInteractively) {
  FakeProgram flaky = Download("flaky", {1, 0});
  AddComponent("flaky", flaky.Path(), InstallerAvailable);
  mInstaller.mSilent = true;

  mInstaller.InstallComponents();

  EXPECT_EQ(flaky.Runs(), (Runs{kSilent, {}}));
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
  EXPECT_TRUE(mLog.Contains("Install firstly failed with silent install then succeed for installer " + flaky.Path()));
}

TEST_F(InstallerTest, ComponentFailuresBeforeRunning) {
  FakeProgram tampered = Download("tampered", {0});
  // AddComponent() has set the true checksum, and the reference is used at once to spoil it.
  AddComponent("tampered", tampered.Path(), InstallerAvailable).checksum = std::string(32, 'f');
  AddComponent("missing", mFolder / "missing", InstallerAvailable).checksum = std::string(32, 'f');

  EXPECT_FALSE(mInstaller.InstallComponent(mInstaller.mComponents[0]));
  EXPECT_FALSE(tampered.WasRun());
  EXPECT_EQ(mInstaller.mErrorText, "Checksum failed " + tampered.Path() + "\n");
  // Must be checked before the next call: a bad checksum keeps the product status, while the
  // missing file below changes it.
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);

  EXPECT_FALSE(mInstaller.InstallComponent(mInstaller.mComponents[1]));
  // The whole text is compared, so the checksum message of the first call must be gone: these two
  // messages replace the text, whereas the failure of a run is appended.
  EXPECT_EQ(mInstaller.mErrorText, "File not existing " + (mFolder / "missing") + "\n");
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
}

TEST_F(InstallerTest, ComponentArchivesAreExtractedOrMarkedError) {
  const std::string good = ZipBuilder().Add("data/a.txt", "A").Write(mFolder / "good.zip");
  // An absolute entry name. It points into the test's own folder, next to the archive, and is
  // refused all the same.
  const std::string bad = ZipBuilder().Add(mFolder / "evil", "B").Write(mFolder / "bad.zip");
  AddComponent("good", good, InstallerAvailable);
  AddComponent("bad", bad, InstallerAvailable);

  EXPECT_TRUE(mInstaller.InstallComponent(mInstaller.mComponents[0]));
  EXPECT_EQ(mInstaller.mComponents[0].state, InstallComplete);
  // InstallComponent() marks the component alone as complete; the product reaches InstallComplete
  // through InstallComponents(). A failed extraction, below, changes both states.
  EXPECT_EQ(mInstaller.mProductStatus, InstallInProgress);
  EXPECT_EQ(TempFolder::ReadFile(mFolder / "data/a.txt"), "A");

  EXPECT_FALSE(mInstaller.InstallComponent(mInstaller.mComponents[1]));
  EXPECT_EQ(mInstaller.mComponents[1].state, Error);
  EXPECT_EQ(mInstaller.mProductStatus, Error);
  EXPECT_EQ(mInstaller.mErrorText, "Unzip failed " + bad + "\n");
  EXPECT_TRUE(mLog.Contains("Unzip failed for installer " + bad));
}

// --- Patch install decision ---

struct PatchCase {
  const char* name;
  std::string type;
  bool silent;
  std::string installerUrl;
  // One component per entry: state, hash ("" keeps a normal hash), url.
  std::vector<std::tuple<uint32_t, std::string, std::string>> components;
  bool expected;
  const char* expectedLine;  // "" when none
};

// Each row fills a record and asks IsPatchInstall() whether the components should be installed
// instead of the full installer. No files or programs are involved.
class PatchInstallTest : public InstallerTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchInstallTest, Decides) {
  const PatchCase& c = GetParam();
  mInstaller.mKey.mType = c.type;
  mInstaller.mSilent = c.silent;
  mInstaller.mInstallerUrl = c.installerUrl;
  for (const auto& [state, hash, url] : c.components) {
    InstallerComponent component;
    component.state = state;
    // The hashes "unused" and "force" change the decision, so an empty table entry is turned into
    // a neutral one.
    component.hash = hash.empty() ? "h" : hash;
    component.url = url;
    mInstaller.mComponents.push_back(component);
  }
  EXPECT_EQ(mInstaller.IsPatchInstall(), c.expected);
  // Tests the first character, so an empty string means that the row makes no claim about the log.
  if (*c.expectedLine) {
    EXPECT_TRUE(mLog.Contains(c.expectedLine));
  }
}

const std::string kUrl = "http://127.0.0.1/c";
// Does not end in ".zip", so rows that use it cannot be decided by the rule for zip installers.
const std::string kSetup = "http://127.0.0.1/setup.exe";

// A silent install of type "soft" uses components once one of them is not ready. Three with
// UpdateNeeded and plain hashes give false; turn one into UpToDate and the answer is true. An
// "unused" hash counts as not ready even with UpdateNeeded. An empty url turns the answer to
// false, "force" works in silent mode only, and a lower-case ".zip" url decides in interactive
// mode too, unless there are no components.
INSTANTIATE_TEST_SUITE_P(
    Table, PatchInstallTest,
    ::testing::Values(
        PatchCase{"SilentOneUpToDate",
                  "soft",
                  true,
                  kSetup,
                  {{UpToDate, "", kUrl}, {UpdateNeeded, "", kUrl}, {UpdateNeeded, "", kUrl}},
                  true,
                  ""},
        PatchCase{"SilentAllUpdateNeeded",
                  "soft",
                  true,
                  kSetup,
                  {{UpdateNeeded, "", kUrl}, {UpdateNeeded, "", kUrl}, {UpdateNeeded, "", kUrl}},
                  false,
                  ""},
        PatchCase{"SilentUnusedHashIsNotReady",
                  "soft",
                  true,
                  kSetup,
                  {{UpdateNeeded, "unused", kUrl}, {InstallerAvailable, "", kUrl}},
                  true,
                  ""},
        PatchCase{"InteractiveOneUpToDate", "soft", false, kSetup, {{UpToDate, "", kUrl}}, false, ""},
        PatchCase{"OtherType", "plugin", true, kSetup, {{UpToDate, "", kUrl}}, false, ""},
        PatchCase{"NoComponents", "soft", true, kSetup + ".zip", {}, false, ""},
        PatchCase{"EmptyComponentUrl",
                  "soft",
                  true,
                  kSetup,
                  {{UpToDate, "", kUrl}, {UpdateNeeded, "", ""}},
                  false,
                  "Some of the components have empty download URL"},
        PatchCase{"ZipInstaller",
                  "soft",
                  false,
                  "http://127.0.0.1/patch.zip",
                  {{UpdateNeeded, "", kUrl}},
                  true,
                  "Force patch install for zip http://127.0.0.1/patch.zip"},
        PatchCase{
            "UpperCaseZipIsNotForced", "soft", false, "http://127.0.0.1/patch.ZIP", {{UpToDate, "", kUrl}}, false, ""},
        PatchCase{"ForceInSilentMode",
                  "soft",
                  true,
                  kSetup,
                  {{UpdateNeeded, "", kUrl}, {UpdateNeeded, "force", kUrl}},
                  true,
                  "Force patch install in silent mode for product SKU-1"},
        PatchCase{"ForceInInteractiveMode", "soft", false, kSetup, {{UpToDate, "force", kUrl}}, false, ""}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

// --- The files a download fetched decide the install ---

struct RouteCase {
  const char* name;
  Installer::DownloadKind kind;
  bool silent;
  bool expected;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// RouteCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class DownloadRouteTest : public InstallerTest, public ::testing::WithParamInterface<RouteCase> {};

// Components that are not all ready make a silent install a component install
// (IsPatchInstall); once a download was launched, its choice stands.
TEST_P(DownloadRouteTest, UsesComponents) {
  const RouteCase& c = GetParam();
  mInstaller.mInstallerUrl = kSetup;
  // Two equal components, both not ready because of their hash. IsPatchInstall() would therefore
  // say yes in silent mode and no in interactive mode, which is what the two Undecided rows
  // expect.
  for (const char* hash : {"unused", "unused"}) {
    InstallerComponent component;
    component.state = UpdateNeeded;
    component.hash = hash;
    component.url = kUrl;
    mInstaller.mComponents.push_back(component);
  }
  mInstaller.mSilent = c.silent;
  mInstaller.mDownloadKind = c.kind;
  EXPECT_EQ(mInstaller.UsesComponents(), c.expected);
  // The copy the manager may make keeps the choice.
  EXPECT_EQ(Installer(mInstaller).UsesComponents(), c.expected);
}

// The last two rows switch the mode after the download. Decided afresh,
// InstallerDownloadedThenSilent would be true and ComponentsDownloadedThenInteractive false; the
// recorded kind turns both around, so that the install uses the files that were fetched.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadRouteTest,
    ::testing::Values(RouteCase{"UndecidedInteractive", Installer::DownloadKind::Undecided, false, false},
                      RouteCase{"UndecidedSilent", Installer::DownloadKind::Undecided, true, true},
                      RouteCase{"InstallerDownloadedThenSilent", Installer::DownloadKind::Installer, true, false},
                      RouteCase{"ComponentsDownloadedThenInteractive", Installer::DownloadKind::Components, false,
                                true}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// --- Archive extraction ---

TEST_F(InstallerTest, OnlyEntriesInsideTheDestinationAreWritten) {
  const fs::path outside = mFolder.Path() / "outside";
  const std::string archive = ZipBuilder()
                                  .Add("../../x", "up")
                                  .Add((outside / "x").string(), "absolute")
                                  .Add("ok/x", "fine")
                                  .Write(mFolder / "patch.zip");
  // Three levels deep, so that an escape would still land inside the test folder: from a/b/dest,
  // "../../x" leads to a/x, the path checked below.
  mInstaller.mTargetFolder = mFolder / "a/b/dest";

  // Refused entries make the result false but do not stop the extraction: "ok/x" comes after both
  // of them and is still written.
  EXPECT_FALSE(mInstaller.ExtractArchive(archive));

  EXPECT_EQ(TempFolder::ReadFile(mFolder / "a/b/dest/ok/x"), "fine");
  EXPECT_FALSE(fs::exists(mFolder / "a/x"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(mLog.Count("Illegal entry name"), 2u);
}

class HostileEntryTest : public InstallerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileEntryTest, IsRefusedAndNothingLeavesTheDestination) {
  // "@" stands for the test's own folder, so that a failure cannot write
  // anywhere else on the machine.
  std::string name = GetParam();
  // "@/x" becomes an absolute path in the test folder, and "@/a/b/dest/x" one inside the
  // destination itself. The latter is refused too, so what counts is that the name is absolute,
  // not where it leads.
  if (name[0] == '@') name = mFolder.Path().string() + name.substr(1);
  const std::string archive = ZipBuilder().Add(name, "payload").Write(mFolder / "patch.zip");
  mInstaller.mTargetFolder = mFolder / "a/b/dest";
  // On POSIX systems a path that climbs out of a missing folder cannot be opened. With the
  // destination in place, an escaping write would succeed and be noticed, instead of failing by
  // itself.
  fs::create_directories(mInstaller.mTargetFolder);

  EXPECT_FALSE(mInstaller.ExtractArchive(archive));

  // Only the archive and the (empty) destination remain.
  size_t files = 0;
  // Counts files in the destination as well, so a hostile name that was stored there as an
  // ordinary file, such as "C:x" on a system without drive letters, fails the test too.
  for (fs::recursive_directory_iterator it(mFolder.Path()), end; it != end; ++it)
    if (fs::is_regular_file(it->path())) ++files;
  EXPECT_EQ(files, 1u);
  EXPECT_TRUE(mLog.Contains("Illegal entry name"));
}

// Some names go down before they climb: "a/b/../../../x" enters two folders and leaves three,
// ending one level above the destination, so looking at the start of a name is not enough.
// Backslash and drive forms must be refused on each platform, also where they are legal file
// names.
INSTANTIATE_TEST_SUITE_P(Names, HostileEntryTest,
                         ::testing::Values("../x", "../../x", "..", "a/../../x", "./../x", "a/b/../../../x", "@/x",
                                           "@/a/b/dest/x", "..\\..\\x", "a\\..\\..\\x", "C:/x", "C:\\x", "C:x"));

// An empty mTargetFolder means the folder of the archive. The entry "docs/" ends in a slash, which
// marks a folder in a ZIP file, and must not be written as a file.
TEST_F(InstallerTest, ExtractsNextToTheArchiveWithoutTargetFolder) {
  const std::string archive =
      ZipBuilder().Add("docs/", "").Add("docs/readme.txt", "r").Add("top.txt", "t").Write(mFolder / "patch.zip");

  EXPECT_TRUE(mInstaller.ExtractArchive(archive));

  EXPECT_EQ(TempFolder::ReadFile(mFolder / "docs/readme.txt"), "r");
  EXPECT_EQ(TempFolder::ReadFile(mFolder / "top.txt"), "t");
}

TEST_F(InstallerTest, DamagedEntriesAndArchivesFail) {
  // Failures come in two forms: a missing file or a damaged entry returns false, while data that
  // cannot be opened as an archive throws. Callers have to handle both.
  EXPECT_FALSE(mInstaller.ExtractArchive(mFolder / "missing.zip"));

  // A flipped content byte: the entry fails its CRC.
  std::string bytes = ZipBuilder().Add("f.txt", "content").Bytes();
  // Relies on the builder storing the content uncompressed, since the text is searched for in the
  // raw bytes. The length stays the same, so the CRC is what no longer fits.
  bytes[bytes.find("content")] = 'C';
  EXPECT_FALSE(mInstaller.ExtractArchive(mFolder.WriteFile("crc.zip", bytes)));

  // No archive at all, and an archive cut before its central directory.
  EXPECT_ANY_THROW(mInstaller.ExtractArchive(mFolder.WriteFile("junk.zip", "PK but no archive")));
  // The first "b.txt" in the bytes belongs to the second entry's local header. The cut keeps those
  // five characters and one more byte, which drops the central directory at the end of the
  // archive.
  const std::string whole = ZipBuilder().Add("a.txt", "a").Add("b.txt", "b").Bytes();
  EXPECT_ANY_THROW(mInstaller.ExtractArchive(mFolder.WriteFile("cut.zip", whole.substr(0, whole.find("b.txt") + 6))));

  // An archive without entries is a valid, empty one.
  EXPECT_TRUE(mInstaller.ExtractArchive(ZipBuilder().Write(mFolder / "empty.zip")));
}

}  // namespace

namespace {

// One field of the installer record: sets a value that no fresh record has,
// and tells whether two records agree on it.
struct InstallerField {
  const char* mName;
  // std::function hides the field's type, so fields of different types fit into one list.
  std::function<void(Installer&)> mSet;
  std::function<bool(const Installer&, const Installer&)> mSame;
};

// T is deduced from the member and from the value, and both must agree exactly. This is why the
// calls below spell out std::string, fs::path, int64_t and the std::optional instead of passing
// bare literals. The lambdas capture by value, so an entry does not depend on the arguments of
// this call.
template <typename T>
InstallerField Field(const char* name, T Installer::*member, T value) {
  return {name, [member, value](Installer& installer) { installer.*member = value; },
          [member](const Installer& a, const Installer& b) { return a.*member == b.*member; }};
}

// Needed for its address alone: the copy test compares the mStarter pointers and starts nothing.
class NoStarter : public Morvane::Platform::ProgramStarter {
 public:
  Morvane::Platform::StartResult Start(const std::string&, const std::vector<std::string>&) override { return {}; }
  Morvane::Platform::StartResult StartElevated(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::string WindowsInstallerProgram() override { return {}; }
};

// The list is kept by hand. A new Installer field is covered by the copy test only after it gets
// an entry here, with a value that differs from the default.
std::vector<InstallerField> EveryInstallerField(Morvane::Platform::ProgramStarter* starter) {
  // Sets the two fields that the mComponents entry compares.
  InstallerComponent component;
  component.url = "http://127.0.0.1/tool";
  component.kind = "tool";
  return {
      Field("mInitialised", &Installer::mInitialised, true),
      Field("mKey", &Installer::mKey, ProductKey("SKU-2", "soft")),
      Field("mInstallerUrl", &Installer::mInstallerUrl, std::string("http://127.0.0.1/setup.exe")),
      Field("mInstallerChecksum", &Installer::mInstallerChecksum, std::string("0123456789abcdef0123456789abcdef")),
      Field("mInstallerSha256", &Installer::mInstallerSha256, std::string(64, 'a')),
      Field("mInstallerPath", &Installer::mInstallerPath, fs::path("/downloads/setup.exe")),
      Field("mUninstallerPath", &Installer::mUninstallerPath, fs::path("/opt/product/uninstall.exe")),
      Field("mDownloadedBytes", &Installer::mDownloadedBytes, int64_t{12345}),
      {"mProductStatus", [](Installer& i) { i.mProductStatus = InstallComplete; },
       [](const Installer& a, const Installer& b) { return a.mProductStatus.load() == b.mProductStatus.load(); }},
      Field("mErrorText", &Installer::mErrorText, std::string("it broke")),
      Field("mFailure", &Installer::mFailure, Failure{FailureReason::InstallerExitCode, 5}),
      Field("mSilent", &Installer::mSilent, true),
      Field("mInstallerArguments", &Installer::mInstallerArguments, std::string("/LOG")),
      Field("mSilentSwitches", &Installer::mSilentSwitches,
            std::optional<std::vector<std::string>>(std::vector<std::string>{"/S"})),
      Field("mRunFailure", &Installer::mRunFailure, RunFailure::ExitCode),
      Field("mRunExitCode", &Installer::mRunExitCode, 5),
      Field("mStarter", &Installer::mStarter, starter),
      Field("mTargetFolder", &Installer::mTargetFolder, std::string("/opt/product")),
      {"mInstallProgress", [](Installer& i) { i.mInstallProgress = 0.75; },
       [](const Installer& a, const Installer& b) { return a.mInstallProgress.load() == b.mInstallProgress.load(); }},
      {"mComponents", [component](Installer& i) { i.mComponents = {component}; },
       [](const Installer& a, const Installer& b) {
         // The size is compared first, so that index 0 is read only when both lists have an
         // element. A record with the one component and a fresh one differ in size already.
         return a.mComponents.size() == b.mComponents.size() &&
                (a.mComponents.empty() ||
                 (a.mComponents[0].url == b.mComponents[0].url && a.mComponents[0].kind == b.mComponents[0].kind));
       }},
      Field("mKindFilter", &Installer::mKindFilter, std::string("tool")),
      Field("mFetchedHashes", &Installer::mFetchedHashes, std::vector<std::string>{"abc"}),
      Field("mDownloadKind", &Installer::mDownloadKind, Installer::DownloadKind::Components),
      Field("mSignedRole", &Installer::mSignedRole, std::string(kRoleUnzip)),
  };
}

// A copy of the record is the whole record: a field left out of a copy would
// lose, for one, the signed role that decides between running and unpacking.
TEST(InstallerCopyTest, CopiesEveryField) {
  // Must outlive the loop, because the mStarter entry holds a pointer to it.
  NoStarter starter;
  for (const InstallerField& field : EveryInstallerField(&starter)) {
    SCOPED_TRACE(field.mName);
    Installer source;
    field.mSet(source);
    // If the chosen value equalled the default, a copy that forgot the field would still look
    // right. A failed ASSERT leaves the whole test, so the fields after it are not checked in that
    // run.
    ASSERT_FALSE(field.mSame(source, Installer())) << "the value set is a fresh record's";

    // Construction and assignment are separate operations in C++, and either could leave out a
    // field on its own, so each one is checked.
    const Installer constructed(source);
    EXPECT_TRUE(field.mSame(constructed, source));
    Installer assigned;
    assigned = source;
    EXPECT_TRUE(field.mSame(assigned, source));
  }
}

}  // namespace
