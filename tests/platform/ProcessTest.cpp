#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace Morvane::Platform;

namespace {

// A folder with a script that records its arguments, one per line, and exits with a code.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/proc-XXXXXX";
    mDir = mkdtemp(pattern);
    mScript = mDir + "/my program";
    mArgs = mDir + "/args";
  }
  void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }

  void WriteScript(int exitCode) {
    std::ofstream(mScript) << "#!/bin/sh\n: > '" << mArgs << "'\n"
                           << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << mArgs << "'; done\n"
                           << "exit " << exitCode << "\n";
    chmod(mScript.c_str(), 0755);
  }
  std::string Recorded() {
    std::ifstream in(mArgs);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string mDir, mScript, mArgs;
};

TEST_F(ProcessTest, RunAndWaitReturnsExitCodeAndPassesWindowsStyleArguments) {
  WriteScript(7);
  const int code = RunAndWait(mScript, {"\"" + mScript + "\"", "/VERYSILENT", "\"a b\"", "\"\"", "c\\\"d"});
  EXPECT_EQ(code, 7);
  EXPECT_EQ(Recorded(), "[/VERYSILENT]\n[a b]\n[]\n[c\"d]\n");
}

TEST_F(ProcessTest, RunAndWaitZeroExit) {
  WriteScript(0);
  EXPECT_EQ(RunAndWait(mScript, {"\"" + mScript + "\""}), 0);
  EXPECT_EQ(Recorded(), "");
}

TEST_F(ProcessTest, RunAndWaitCannotStart) {
  EXPECT_EQ(RunAndWait(mDir + "/missing", {"missing"}), -1);
  std::ofstream(mDir + "/not-executable") << "#!/bin/sh\nexit 0\n";
  EXPECT_EQ(RunAndWait(mDir + "/not-executable", {"x"}), -1);
}

TEST_F(ProcessTest, RunAndWaitNeverUsesAShell) {
  WriteScript(0);
  const std::string marker = mDir + "/pwned";
  RunAndWait(mScript, {"x", "$(touch " + marker + ")", ";touch", marker});
  struct stat st {};
  EXPECT_NE(stat(marker.c_str(), &st), 0);
  EXPECT_EQ(Recorded(), "[$(touch]\n[" + marker + ")]\n[;touch]\n[" + marker + "]\n");
}

TEST_F(ProcessTest, ReplaceProcessRunsTheProgramInPlace) {
  WriteScript(3);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ReplaceProcess(mScript, {"\"" + mScript + "\"", "\"x y\"", "--disable-auto-update"});
    _exit(99);  // only reached when the start failed
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(Recorded(), "[x y]\n[--disable-auto-update]\n");
}

TEST_F(ProcessTest, ReplaceProcessReturnsWhenTheStartFails) {
  EXPECT_EQ(ReplaceProcess(mDir + "/missing", {"missing"}), -1);
}

TEST_F(ProcessTest, MakeExecutableByOwnerAddsOwnerExecuteOnly) {
  const std::string file = mDir + "/setup.exe";
  std::ofstream(file) << "#!/bin/sh\nexit 5\n";
  chmod(file.c_str(), 0644);
  ASSERT_TRUE(MakeExecutableByOwner(file));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0744u);
  EXPECT_EQ(RunAndWait(file, {file}), 5);
  EXPECT_FALSE(MakeExecutableByOwner(mDir + "/missing"));
}

}  // namespace
