// How installers are started: the command line built for programs and
// Windows Installer packages, the administrator prompt after the system
// refuses a start, and how each way of ending is judged. The system calls sit
// behind a scripted ProgramStarter where the system cannot show them (no
// rights are enforced under Wine, no Windows Installer on POSIX); real
// children are started wherever the switches themselves are checked.
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <deque>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "download/DownloadVerification.h"
#include "install/Installer.h"
#include "install/InstallerCommand.h"

using Morvane::Platform::ProgramStarter;
using Morvane::Platform::StartResult;
using Morvane::Platform::StartStatus;
using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace fs = boost::filesystem;

namespace {

using Runs = std::vector<std::vector<std::string>>;
using Switches = std::optional<std::vector<std::string>>;
// A fixed path, given to both the code under test and the expected commands, so the results do not
// depend on the system the test runs on.
const char* const kMsiexec = "C:\\Windows\\System32\\msiexec.exe";

// --- The command line ---

struct CommandCase {
  const char* name;
  const char* path;
  bool silent;
  // No value means the default switches for the kind of installer; an empty list means no switches
  // at all. The two must not be mixed up.
  Switches switches;
  // Command-line text and not a list: /LOG "a b" becomes the two elements /LOG and "a b", the
  // second still in its quotes.
  const char* extra;
  // The program that must be started: the file itself, or msiexec.exe for a package.
  const char* program;
  std::vector<std::string> arguments;  // after the program's own element
  bool windowsInstaller;
};

class InstallerCommandTest : public ::testing::TestWithParam<CommandCase> {};

// Only strings are compared; no file has to exist and nothing is started.
TEST_P(InstallerCommandTest, BuildsTheProgramAndItsArguments) {
  const CommandCase& c = GetParam();
  const InstallerCommand command = MakeInstallerCommand(c.path, c.silent, c.switches, c.extra, kMsiexec);
  EXPECT_EQ(command.mProgram, c.program);
  EXPECT_EQ(command.mWindowsInstaller, c.windowsInstaller);
  // The command line begins with the program, in quotes even when its path has no space. The
  // remaining elements of a case are written exactly as they must appear, with their quotes.
  std::vector<std::string> expected{"\"" + std::string(c.program) + "\""};
  expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
  EXPECT_EQ(command.mArguments, expected);
}

// The ending of the name decides the kind, in any letter case: APP.MsI is a package, app.msi.exe a
// program. A package runs as msiexec /i with its quoted path, then the switches. Silent defaults
// are /VERYSILENT /NORESTART for a program and /qn /norestart for a package. A given list replaces
// them entirely and an interactive run drops it. A switch that contains a space is quoted as a
// whole, so "/D=C:\Program Files\App" stays one argument.
INSTANTIATE_TEST_SUITE_P(Cases, InstallerCommandTest,
                         ::testing::Values(CommandCase{"ProgramSilentByDefault",
                                                       "C:\\D\\setup.exe",
                                                       true,
                                                       std::nullopt,
                                                       "",
                                                       "C:\\D\\setup.exe",
                                                       {"/VERYSILENT", "/NORESTART"},
                                                       false},
                                           CommandCase{"ProgramWithTheDescriptionsSwitches",
                                                       "C:\\D\\setup.exe",
                                                       true,
                                                       Switches{{"/S", "/D=C:\\Program Files\\App"}},
                                                       "",
                                                       "C:\\D\\setup.exe",
                                                       {"/S", "\"/D=C:\\Program Files\\App\""},
                                                       false},
                                           CommandCase{"ProgramWithAnEmptyListRunsWithNone",
                                                       "C:\\D\\setup.exe",
                                                       true,
                                                       Switches(std::vector<std::string>{}),
                                                       "",
                                                       "C:\\D\\setup.exe",
                                                       {},
                                                       false},
                                           CommandCase{"InteractiveIgnoresTheSwitches",
                                                       "C:\\D\\setup.exe",
                                                       false,
                                                       Switches{{"/S"}},
                                                       "",
                                                       "C:\\D\\setup.exe",
                                                       {},
                                                       false},
                                           CommandCase{"ExtraTextComesLast",
                                                       "C:\\D\\setup.exe",
                                                       true,
                                                       Switches{{"/S"}},
                                                       "/LOG \"a b\"",
                                                       "C:\\D\\setup.exe",
                                                       {"/S", "/LOG", "\"a b\""},
                                                       false},
                                           CommandCase{"PackageSilentByDefault",
                                                       "C:\\D\\App 1.msi",
                                                       true,
                                                       std::nullopt,
                                                       "",
                                                       kMsiexec,
                                                       {"/i", "\"C:\\D\\App 1.msi\"", "/qn", "/norestart"},
                                                       true},
                                           CommandCase{"PackageInteractive",
                                                       "C:\\D\\app.msi",
                                                       false,
                                                       std::nullopt,
                                                       "",
                                                       kMsiexec,
                                                       {"/i", "\"C:\\D\\app.msi\""},
                                                       true},
                                           CommandCase{"PackageWithTheDescriptionsSwitches",
                                                       "C:\\D\\app.msi",
                                                       true,
                                                       Switches{{"/qb", "ADDLOCAL=ALL"}},
                                                       "",
                                                       kMsiexec,
                                                       {"/i", "\"C:\\D\\app.msi\"", "/qb", "ADDLOCAL=ALL"},
                                                       true},
                                           CommandCase{"PackageExtensionInAnyCase",
                                                       "C:\\D\\APP.MsI",
                                                       false,
                                                       std::nullopt,
                                                       "",
                                                       kMsiexec,
                                                       {"/i", "\"C:\\D\\APP.MsI\""},
                                                       true},
                                           CommandCase{"MsiInsideTheNameIsAProgram",
                                                       "C:\\D\\app.msi.exe",
                                                       false,
                                                       std::nullopt,
                                                       "",
                                                       "C:\\D\\app.msi.exe",
                                                       {},
                                                       false}),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// --- Starts behind the seam ---

// One call that reached the starter.
struct StartCall {
  // True for a call of StartElevated, false for Start.
  bool elevated;
  std::string program;
  std::vector<std::string> arguments;
  // Lets EXPECT_EQ compare whole lists of calls, so a missing, extra or reordered start fails as
  // well as a wrong argument.
  bool operator==(const StartCall& other) const {
    return elevated == other.elevated && program == other.program && arguments == other.arguments;
  }
};

// Used by GoogleTest when a comparison fails. The brackets show where each argument begins and
// ends, so an empty one or one with spaces stays readable: start setup.exe [/S] [].
std::ostream& operator<<(std::ostream& out, const StartCall& call) {
  out << (call.elevated ? "elevated " : "start ") << call.program;
  for (const std::string& argument : call.arguments) out << " [" << argument << "]";
  return out;
}

// Answers each start with the next scripted result and records it.
class ScriptedStarter final : public ProgramStarter {
 public:
  // The results are copied into a deque, so each case's table entry stays as it was while the
  // script is used up from the front.
  ScriptedStarter(std::vector<StartResult> results, std::string windowsInstaller)
      : mResults(results.begin(), results.end()), mWindowsInstaller(std::move(windowsInstaller)) {}

  // Both kinds of start draw on the same script, so the order of the results is the order of all
  // calls, elevated or not.
  StartResult Start(const std::string& program, const std::vector<std::string>& arguments) override {
    return Next(false, program, arguments);
  }
  StartResult StartElevated(const std::string& program, const std::vector<std::string>& arguments) override {
    return Next(true, program, arguments);
  }
  std::string WindowsInstallerProgram() override { return mWindowsInstaller; }

  // The calls in the order they came, kept for the tests to read after the run.
  std::vector<StartCall> mCalls;

 private:
  StartResult Next(bool elevated, const std::string& program, const std::vector<std::string>& arguments) {
    // Recorded before the script is looked at, so a start beyond its end is still seen by the
    // test. Such a start gets a failure, because front() on an empty deque is undefined.
    mCalls.push_back({elevated, program, arguments});
    if (mResults.empty()) return {StartStatus::Failed, -1, "no more scripted results"};
    StartResult result = mResults.front();
    mResults.pop_front();
    return result;
  }

  std::deque<StartResult> mResults;
  std::string mWindowsInstaller;
};

// A program that ran and ended with this code. The three results below carry -1 instead, since no
// program ran to give a code.
StartResult Exit(int code) { return {StartStatus::Exited, code, {}}; }
// The system's refusal to start a program without administrator rights, the one result here that
// is followed by an elevated start.
const StartResult kNeedsAdministrator{StartStatus::ElevationRequired, -1, "error 740"};
// The user said no to the prompt. That is an answer and not a fault to retry, so it is kept apart
// from kBroken.
const StartResult kDeclined{StartStatus::Declined, -1, "error 1223"};
const StartResult kBroken{StartStatus::Failed, -1, "error 193: not a valid application"};

// Has no parameter of its own, so it serves the plain tests directly and the two parameterized
// classes as a base.
class InstallerStartFixture : public ::testing::Test {
 protected:
  // A verified download named `name`, made the product installer.
  std::string UseDownload(const std::string& name) {
    const std::string path = mFolder / name;
    // The content does not matter, because the scripted starter never runs it; it only has to be
    // there for the checksum.
    mFolder.WriteFile(name, "downloaded bytes");
    mInstaller.mKey = ProductKey("SKU-1", "soft");
    mInstaller.mProductStatus = InstallInProgress;
    mInstaller.mInstallerPath = path;
    // Computed after the file is written, from the same bytes that the installer finds later.
    mInstaller.mInstallerChecksum = ComputeFileChecksum(path);
    return path;
  }

  LogCapture mLog;
  TempFolder mFolder;
  Installer mInstaller;
};

// Names the two ways to start in the case tables, where a bare true or false beside the one for
// the switches would be easy to misread.
enum class Call { Start, Elevated };

// The file the calls started: the element named like the download (the
// download itself, or a private copy of it with the same name).
std::string RanFile(const std::vector<StartCall>& calls, const std::string& download) {
  // Only the file name is compared, so a copy in another folder is found as well.
  const fs::path name = fs::path(download).filename();
  // Command-line elements may come quoted.
  const auto unquoted = [](std::string text) {
    // At least two characters are needed, or a lone quote would count as both the opening and the
    // closing one. "C:\D\App 1.msi" in quotes loses just the outer pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
  };
  // The program is tried before its arguments. setup.exe is found as the program itself; for
  // app.msi the program is msiexec.exe and the match is the path after /i.
  for (const StartCall& call : calls) {
    if (fs::path(unquoted(call.program)).filename() == name) return unquoted(call.program);
    for (const std::string& argument : call.arguments)
      if (fs::path(unquoted(argument)).filename() == name) return unquoted(argument);
  }
  // Without a matching call the download itself is used, so the expected commands can still be
  // built and the comparison of the calls reports what went wrong.
  return download;
}

struct StartCase {
  const char* name;
  const char* file;
  bool silent;
  // Handed out one per start. A case may hold more than should be used: a further Exit(0) would
  // turn a wrong retry into a success and so give it away.
  std::vector<StartResult> results;
  std::vector<std::pair<Call, bool>> expectedCalls;  // which start, and whether with the silent switches
  // The product status after the run; InstallError must come with the failure line in the log, and
  // another status without it.
  uint32_t expectedStatus;
  RunFailure expectedFailure;
  // The code of the last program that ended, or -1 when the last start ran none.
  int expectedExitCode;
  const char* expectedLine;  // a log line that holds the installer's path
};

class InstallerStartTest : public InstallerStartFixture, public ::testing::WithParamInterface<StartCase> {};

// Runs one whole installation against the script, then compares the starts that were made, the
// final state of the installer and the log.
TEST_P(InstallerStartTest, StartsElevatesRetriesAndJudges) {
  const StartCase& c = GetParam();
  const std::string path = UseDownload(c.file);
  ScriptedStarter starter(c.results, kMsiexec);
  // The starter is a local of this test, so the installer must not start anything after the test
  // body ends.
  mInstaller.mStarter = &starter;
  mInstaller.mSilent = c.silent;

  mInstaller.InstallSingle();

  // The checked file runs: where the system keeps a private copy of it, that copy.
  const std::string ran = RanFile(starter.mCalls, path);
  // Expected commands come from MakeInstallerCommand, whose output is checked against literal text
  // above. These cases therefore test which starts happen and in what order, not how arguments are
  // quoted.
  const InstallerCommand silent = MakeInstallerCommand(ran, true, std::nullopt, "", kMsiexec);
  const InstallerCommand interactive = MakeInstallerCommand(ran, false, std::nullopt, "", kMsiexec);
  std::vector<StartCall> expected;
  // Turns the short form of the table into full calls: {Call::Elevated, true} becomes an elevated
  // start with the silent switches, {Call::Start, false} a normal start without them.
  for (const auto& [call, withSwitches] : c.expectedCalls) {
    const InstallerCommand& command = withSwitches ? silent : interactive;
    expected.push_back({call == Call::Elevated, command.mProgram, command.mArguments});
  }
  EXPECT_EQ(starter.mCalls, expected);
  // Exit codes are judged by the kind of installer: 3010 completes a package, which then only
  // needs a restart, but is an ordinary failure for a program.
  EXPECT_EQ(mInstaller.mProductStatus, c.expectedStatus);
  // Tells apart failures that share one status. For packages, 1602 and 1618 have reasons of their
  // own, while 1603 falls under the general ExitCode.
  EXPECT_EQ(mInstaller.mRunFailure, c.expectedFailure);
  // The code is kept on success too: a package that ends with 3010 or 1641 is complete, and its
  // code still tells that a restart is due or has begun.
  EXPECT_EQ(mInstaller.mRunExitCode, c.expectedExitCode);
  EXPECT_TRUE(mLog.Contains(c.expectedLine)) << mLog.Text();
  EXPECT_TRUE(mLog.Contains(path)) << mLog.Text();
  // Ties the line to the status in both directions: a failure must log it and a success must not.
  EXPECT_EQ(mLog.Contains("Install failed for installer " + path), c.expectedStatus == InstallError);
}

// A refused start is followed by one elevated start with the same arguments. A silent run that
// ends with a failing code is repeated without the switches, and that run asks for rights anew:
// refused, Exit(2), refused, Exit(0) gives four calls and a completed installation. A declined
// prompt and code 1618 end the matter even in a silent run, so the results scripted after them
// stay unused. An interactive run that fails is not repeated.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, InstallerStartTest,
    ::testing::Values(StartCase{"ElevationRequiredAsksOnceAndTakesTheExitCode",
                                "setup.exe",
                                true,
                                {kNeedsAdministrator, Exit(0)},
                                {{Call::Start, true}, {Call::Elevated, true}},
                                InstallComplete,
                                RunFailure::None,
                                0,
                                "through the administrator prompt"},
                      StartCase{"ElevatedInstallerExitCodeIsAFailure",
                                "setup.exe",
                                false,
                                {kNeedsAdministrator, Exit(4)},
                                {{Call::Start, false}, {Call::Elevated, false}},
                                InstallError,
                                RunFailure::ExitCode,
                                4,
                                "exited with code 4"},
                      StartCase{"DeclinedPromptIsNotAskedAgain",
                                "setup.exe",
                                true,
                                {kNeedsAdministrator, kDeclined, kNeedsAdministrator, Exit(0)},
                                {{Call::Start, true}, {Call::Elevated, true}},
                                InstallError,
                                RunFailure::PromptDeclined,
                                -1,
                                "Administrator prompt declined for "},
                      StartCase{
                          "InteractiveRetryAsksForRightsAgain",
                          "setup.exe",
                          true,
                          {kNeedsAdministrator, Exit(2), kNeedsAdministrator, Exit(0)},
                          {{Call::Start, true}, {Call::Elevated, true}, {Call::Start, false}, {Call::Elevated, false}},
                          InstallComplete,
                          RunFailure::None,
                          0,
                          "Install firstly failed with silent install then succeed"},
                      StartCase{"StartFailureLogsTheSystemsReason",
                                "setup.exe",
                                false,
                                {kBroken},
                                {{Call::Start, false}},
                                InstallError,
                                RunFailure::StartFailed,
                                -1,
                                "error 193: not a valid application"},
                      StartCase{"ProgramExitCode3010IsAFailure",
                                "setup.exe",
                                false,
                                {Exit(3010)},
                                {{Call::Start, false}},
                                InstallError,
                                RunFailure::ExitCode,
                                3010,
                                "exited with code 3010"},
                      StartCase{"PackageInstalledQuietly",
                                "app.msi",
                                true,
                                {Exit(0)},
                                {{Call::Start, true}},
                                InstallComplete,
                                RunFailure::None,
                                0,
                                "Install ok for installer "},
                      StartCase{"PackageNeedingARestartLeavesItToTheUser",
                                "app.msi",
                                true,
                                {Exit(3010)},
                                {{Call::Start, true}},
                                InstallComplete,
                                RunFailure::None,
                                3010,
                                "needs a restart to finish, left to the user"},
                      StartCase{"PackageThatRestartsCounts",
                                "app.msi",
                                true,
                                {Exit(1641)},
                                {{Call::Start, true}},
                                InstallComplete,
                                RunFailure::None,
                                1641,
                                "started a restart of the computer"},
                      StartCase{"PackageCancelledByTheUser",
                                "app.msi",
                                false,
                                {Exit(1602)},
                                {{Call::Start, false}},
                                InstallError,
                                RunFailure::PackageCancelled,
                                1602,
                                "cancelled by the user (Windows Installer code 1602)"},
                      StartCase{"AnotherInstallationIsNotRetried",
                                "app.msi",
                                true,
                                {Exit(1618), Exit(0)},
                                {{Call::Start, true}},
                                InstallError,
                                RunFailure::AnotherInstallation,
                                1618,
                                "Another installation is in progress: "},
                      StartCase{"PackageNeedingAdministratorRights",
                                "APP.MSI",
                                false,
                                {kNeedsAdministrator, Exit(0)},
                                {{Call::Start, false}, {Call::Elevated, false}},
                                InstallComplete,
                                RunFailure::None,
                                0,
                                "through the administrator prompt"},
                      StartCase{"PackageFailingWithAnotherCode",
                                "app.msi",
                                false,
                                {Exit(1603)},
                                {{Call::Start, false}},
                                InstallError,
                                RunFailure::ExitCode,
                                1603,
                                "exited with code 1603"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(InstallerStartFixture, PackageWithoutWindowsInstallerFailsWithOneLine) {
  const std::string path = UseDownload("app.msi");
  // The scripted success would hide nothing: a start made by mistake would appear in mCalls and
  // turn the status to InstallComplete.
  ScriptedStarter starter({Exit(0)}, "");
  mInstaller.mStarter = &starter;
  // A silent run, where a retry without switches could follow; the single log line below shows
  // that the failure is reported once.
  mInstaller.mSilent = true;

  mInstaller.InstallSingle();

  // The failure is found while the command is prepared, before any start is tried.
  EXPECT_TRUE(starter.mCalls.empty());
  EXPECT_EQ(mInstaller.mProductStatus, InstallError);
  EXPECT_EQ(mInstaller.mRunFailure, RunFailure::NoWindowsInstaller);
  EXPECT_EQ(mLog.Count("this system has no Windows Installer"), 1u) << mLog.Text();
}

// The uninstaller keeps the default switches whatever the release says.
TEST_F(InstallerStartFixture, UninstallerIgnoresTheReleasesSwitches) {
  ScriptedStarter starter({Exit(0)}, kMsiexec);
  mInstaller.mStarter = &starter;
  // Would replace the defaults for an installation, as DescriptionSwitchesTest shows; an uninstall
  // must not pick it up.
  mInstaller.mSilentSwitches = std::vector<std::string>{"/S"};
  // No file is created at this path; the scripted starter only records it.
  const std::string path = mFolder / "uninstall.exe";

  EXPECT_TRUE(mInstaller.RunUninstaller(path, true));

  // Stops the test here if nothing was started, since the next line reads the first call.
  ASSERT_EQ(starter.mCalls.size(), 1u);
  // The expected command is built with no switches given, which yields the defaults /VERYSILENT
  // and /NORESTART.
  EXPECT_EQ(starter.mCalls[0].arguments, MakeInstallerCommand(path, true, std::nullopt, "", kMsiexec).mArguments);
}

// --- The description's switches reach a real installer ---

struct SwitchesCase {
  const char* name;
  Switches switches;
  // One code for each run in turn: {1, 0} fails the first run and lets the second succeed.
  std::vector<int> exitCodes;
  // One list of arguments for each run, as the started program received them, without the quoting
  // of the command line.
  Runs expectedRuns;
};

// Leaves mStarter as the installer sets it up, so the switches pass through a real command line
// into a real process.
class DescriptionSwitchesTest : public InstallerStartFixture, public ::testing::WithParamInterface<SwitchesCase> {};

TEST_P(DescriptionSwitchesTest, ReplaceTheDefaultsForTheSilentRunOnly) {
  const SwitchesCase& c = GetParam();
  // The fake program records the arguments of each run and ends with the codes of the case.
  const FakeProgram program(mFolder / "setup.exe", c.exitCodes);
  mInstaller.mKey = ProductKey("SKU-1", "soft");
  mInstaller.mProductStatus = InstallInProgress;
  mInstaller.mInstallerPath = program.Path();
  mInstaller.mInstallerChecksum = ComputeFileChecksum(program.Path());
  mInstaller.mSilent = true;
  mInstaller.mSilentSwitches = c.switches;

  mInstaller.InstallSingle();

  // Compares all runs at once, so an unwanted second run fails the test as much as a wrong switch.
  EXPECT_EQ(program.Runs(), c.expectedRuns);
  // Holds for each case, because the last exit code of each is 0.
  EXPECT_EQ(mInstaller.mProductStatus, InstallComplete);
}

// AwkwardOnes must arrive as exactly three arguments: a path with spaces and backslashes, an empty
// one, and one with quotes inside. Poor quoting would split the first, lose the second or change
// the third. Empty expects one run that received nothing, not an absence of runs. In
// RetryRunsWithout the silent run gets /S and ends with 1, so a second run follows with no
// arguments and ends with 0.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptionSwitchesTest,
                         ::testing::Values(SwitchesCase{"Absent", std::nullopt, {0}, {{"/VERYSILENT", "/NORESTART"}}},
                                           SwitchesCase{"Nsis", Switches{{"/S"}}, {0}, {{"/S"}}},
                                           SwitchesCase{"AwkwardOnes",
                                                        Switches{{"/D=C:\\Program Files\\A b", "", "say \"hi\""}},
                                                        {0},
                                                        {{"/D=C:\\Program Files\\A b", "", "say \"hi\""}}},
                                           SwitchesCase{"Empty", Switches(std::vector<std::string>{}), {0}, {{}}},
                                           SwitchesCase{"RetryRunsWithout", Switches{{"/S"}}, {1, 0}, {{"/S"}, {}}}),
                         [](const ::testing::TestParamInfo<SwitchesCase>& info) { return info.param.name; });

}  // namespace
