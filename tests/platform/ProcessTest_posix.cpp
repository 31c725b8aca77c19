// Starting programs: what only POSIX has (fork, mode bits, scripts).
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

TEST(ProcessPosixTest, RunAndWaitCannotStartAFileWithoutExecuteBit) {
  ScratchFolder folder;
  const std::string file = Utf8PathIn(folder.Path(), "not-executable");
  WriteUtf8File(file, "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(RunAndWait(file, {"x"}), -1);
}

TEST(ProcessPosixTest, ReplaceProcessRunsTheProgramInPlace) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "my program", 3);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ReplaceProcess(program.Path(), {program.Quoted(), "\"x y\"", "--disable-auto-update"});
    _exit(99);  // only reached when the start failed
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(program.Recorded(), "[x y]\n[--disable-auto-update]\n");
}

TEST(ProcessPosixTest, MakeExecutableByOwnerAddsOwnerExecuteOnly) {
  ScratchFolder folder;
  const std::string file = Utf8PathIn(folder.Path(), "setup.exe");
  WriteUtf8File(file, "#!/bin/sh\nexit 5\n");
  chmod(file.c_str(), 0644);
  ASSERT_TRUE(MakeExecutableByOwner(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
  EXPECT_EQ(RunAndWait(file, {file}), 5);
}

}  // namespace
