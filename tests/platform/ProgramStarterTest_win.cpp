// The Windows starter: exit codes beyond a byte, and Windows Installer's
// program in the system folder.
#include <gtest/gtest.h>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/ProgramStarter.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

// 3010 is 0xBC2; cut to its low byte it would arrive as 194.
TEST(SystemProgramStarterWinTest, TakesExitCodesBeyondAByte) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "package", 3010);
  const StartResult result = SystemProgramStarter().Start(program.Path(), {program.Quoted()});
  EXPECT_EQ(result.mStatus, StartStatus::Exited);
  EXPECT_EQ(result.mExitCode, 3010);
}

TEST(SystemProgramStarterWinTest, WindowsInstallerIsTheSystemFoldersMsiexec) {
  const std::string program = SystemProgramStarter().WindowsInstallerProgram();
  const std::string ending = "\\system32\\msiexec.exe";
  // Must stop the test here: with a shorter path the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GT(program.size(), ending.size());
  std::string tail = program.substr(program.size() - ending.size());
  // The system folder's spelling may differ in case, so the tail is compared in lower case.
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(tail, ending);
  // A colon after the first character means a path with a drive letter.
  EXPECT_EQ(program[1], ':');
  EXPECT_TRUE(Utf8FileExists(program));
}

}  // namespace
