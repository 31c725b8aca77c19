// POSIX has neither an administrator prompt nor Windows Installer.
#include <gtest/gtest.h>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "platform/ProgramStarter.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

TEST(SystemProgramStarterPosixTest, HasNoWindowsInstaller) {
  EXPECT_EQ(SystemProgramStarter().WindowsInstallerProgram(), "");
}

// The program exists and would exit with 0, so the failure can only come from StartElevated
// itself; the absent record shows that it did not fall back to a plain start.
TEST(SystemProgramStarterPosixTest, ElevatedStartFailsWithoutRunningAnything) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "setup", 0);
  const StartResult result = SystemProgramStarter().StartElevated(program.Path(), {program.Quoted()});
  EXPECT_EQ(result.mStatus, StartStatus::Failed);
  EXPECT_FALSE(result.mReason.empty());
  EXPECT_FALSE(program.WasRun());
}

}  // namespace
