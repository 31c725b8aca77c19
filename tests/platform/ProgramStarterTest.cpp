// Starting installers: the administrator prompt follows only the system's
// refusal for missing rights, and the real starter runs real children.
#include "platform/ProgramStarter.h"

#include <gtest/gtest.h>

#include <deque>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/CommandLine.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

// Answers each start with the next scripted result; records which start came.
class ScriptedStarter final : public ProgramStarter {
 public:
  // The results are handed out in vector order, one for each start, whichever of the two methods
  // is called.
  explicit ScriptedStarter(std::vector<StartResult> results) : mResults(results.begin(), results.end()) {}
  StartResult Start(const std::string& program, const std::vector<std::string>& arguments) override {
    return Next("start", program, arguments);
  }
  StartResult StartElevated(const std::string& program, const std::vector<std::string>& arguments) override {
    return Next("elevated", program, arguments);
  }
  std::string WindowsInstallerProgram() override { return {}; }

  // One entry for each start in call order: kind, program and joined arguments, as in `elevated
  // C:\D\setup.exe "C:\D\setup.exe" /S`.
  std::vector<std::string> mCalls;

 private:
  // Both kinds of start share one queue, so a case scripts the whole conversation. The call is
  // recorded before the answer is taken. front() needs a non-empty queue, so a case must script at
  // least as many results as starts it expects.
  StartResult Next(const std::string& kind, const std::string& program, const std::vector<std::string>& arguments) {
    mCalls.push_back(kind + " " + program + " " + JoinArguments(arguments));
    StartResult result = mResults.front();
    mResults.pop_front();
    return result;
  }
  std::deque<StartResult> mResults;
};

// results may hold more entries than expectedKinds: the spare one answers a start that should not
// happen, which then shows up as a difference in the recorded calls.
struct ElevationCase {
  const char* name;
  std::vector<StartResult> results;
  std::vector<std::string> expectedKinds;
  StartStatus expectedStatus;
  int expectedExitCode;
  bool expectedElevated;
};

class ElevationTest : public ::testing::TestWithParam<ElevationCase> {};

TEST_P(ElevationTest, PromptsOnlyAfterTheRefusalForRights) {
  const ElevationCase& c = GetParam();
  ScriptedStarter starter(c.results);
  // The first element is the program's own path, already quoted; the elements are joined with
  // blanks and no further quoting.
  const std::vector<std::string> arguments = {"\"C:\\D\\setup.exe\"", "/S"};

  const ElevatingRun run = StartElevatingIfNeeded(starter, "C:\\D\\setup.exe", arguments);

  std::vector<std::string> expected;
  for (const std::string& kind : c.expectedKinds)
    expected.push_back(kind + " C:\\D\\setup.exe \"C:\\D\\setup.exe\" /S");
  // Comparing the whole list checks the number and order of starts, and that the elevated one gets
  // the same program and arguments as the first.
  EXPECT_EQ(starter.mCalls, expected);
  EXPECT_EQ(run.mResult.mStatus, c.expectedStatus);
  EXPECT_EQ(run.mResult.mExitCode, c.expectedExitCode);
  // Tells whether the prompt was tried, not whether it was accepted: a declined prompt gives true
  // as well.
  EXPECT_EQ(run.mElevated, c.expectedElevated);
}

// The one status that leads to a second start. No child ran, hence -1 as the exit code.
const StartResult kNeedsRights{StartStatus::ElevationRequired, -1, "error 740"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationTest,
    ::testing::Values(
        ElevationCase{"ExitedIsFinal", {{StartStatus::Exited, 3, {}}}, {"start"}, StartStatus::Exited, 3, false},
        ElevationCase{"OtherFailureIsFinal",
                      {{StartStatus::Failed, -1, "error 2"}, {StartStatus::Exited, 0, {}}},
                      {"start"},
                      StartStatus::Failed,
                      -1,
                      false},
        ElevationCase{"RefusalForRightsPromptsAndTakesTheExitCode",
                      {kNeedsRights, {StartStatus::Exited, 5, {}}},
                      {"start", "elevated"},
                      StartStatus::Exited,
                      5,
                      true},
        ElevationCase{"DeclinedPromptIsReported",
                      {kNeedsRights, {StartStatus::Declined, -1, "error 1223"}, {StartStatus::Exited, 0, {}}},
                      {"start", "elevated"},
                      StartStatus::Declined,
                      -1,
                      true}),
    [](const ::testing::TestParamInfo<ElevationCase>& info) { return info.param.name; });

// The blank in the program's name and the quoted "a b" check that quoting survives the start: the
// child sees a b as one argument without its quotes. The first element is the program itself and
// is not recorded.
TEST(SystemProgramStarterTest, StartRunsTheProgramAndTakesItsExitCode) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "setup one", 42);
  const StartResult result = SystemProgramStarter().Start(program.Path(), {program.Quoted(), "/S", "\"a b\""});
  EXPECT_EQ(result.mStatus, StartStatus::Exited);
  EXPECT_EQ(result.mExitCode, 42);
  EXPECT_EQ(program.Recorded(), "[/S]\n[a b]\n");
}

TEST(SystemProgramStarterTest, MissingProgramFailsWithTheSystemsReason) {
  ScratchFolder folder;
  const std::string missing = Utf8PathIn(folder.Path(), "missing");
  const StartResult result = SystemProgramStarter().Start(missing, {"\"" + missing + "\""});
  EXPECT_EQ(result.mStatus, StartStatus::Failed);
  EXPECT_FALSE(result.mReason.empty());
}

}  // namespace
