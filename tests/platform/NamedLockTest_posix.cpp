// What only POSIX shows of the locks: the lock file's place and rights, and
// the release by the system when the holder dies.
#include "platform/NamedLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "ScopedEnv.h"
#include "ScratchFolder.h"
#include "platform/Process.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

TEST(NamedLockPosixTest, LockFileIsOwnerOnlyInTheRuntimeFolder) {
  ScratchFolder folder;
  ScopedEnv environment;
  environment.Set("XDG_RUNTIME_DIR", folder.Path());
  NamedLock lock("de mo");
  ASSERT_TRUE(lock.TryLock());
  struct stat info {};
  ASSERT_EQ(stat((folder.Path() + "/updater-de_20mo.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(NamedLockPosixTest, WithoutRuntimeFolderTheSettingsFolderHoldsIt) {
  ScratchFolder folder;
  ScopedEnv environment;
  environment.Unset("XDG_RUNTIME_DIR");
  environment.Unset("XDG_CONFIG_HOME");
  environment.Set("HOME", folder.Path());
  NamedLock lock("demo");
  ASSERT_TRUE(lock.TryLock()) << lock.Error();
  struct stat info {};
  EXPECT_EQ(stat((folder.Path() + "/.config/updater/updater-demo.lock").c_str(), &info), 0);
}

TEST(NamedLockPosixTest, NoFolderAtAllMakesTheLockUnusable) {
  ScopedEnv environment;
  environment.Unset("XDG_RUNTIME_DIR");
  environment.Unset("XDG_CONFIG_HOME");
  environment.Unset("HOME");
  NamedLock lock("demo");
  EXPECT_FALSE(lock.IsUsable());
  EXPECT_FALSE(lock.TryLock());
  EXPECT_FALSE(lock.Error().empty());
}

// A holder killed without any clean-up leaves the lock free.
TEST(NamedLockPosixTest, KilledHolderReleasesTheLock) {
  ScratchFolder folder;
  ScopedEnv environment;
  environment.Set("XDG_RUNTIME_DIR", folder.Path());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    NamedLock lock("held");
    const char byte = lock.TryLock() ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 'y');
  NamedLock lock("held");
  EXPECT_TRUE(lock.IsHeldElsewhere());
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(lock.TryLock());
}

// A started program must not keep the lock (the installer, the restarted product).
TEST(NamedLockPosixTest, StartedProgramsDoNotInheritTheLock) {
  ScratchFolder folder;
  ScopedEnv environment;
  environment.Set("XDG_RUNTIME_DIR", folder.Path());
  NamedLock lock("inherit");
  ASSERT_TRUE(lock.TryLock());
  // The child lists its open descriptors; the lock file must not be among them.
  const std::string listing = folder.Path() + "/fds";
  const std::string script = folder.Path() + "/list-fds.sh";
  FILE* out = fopen(script.c_str(), "w");
  ASSERT_NE(out, nullptr);
  fputs(("ls -l /proc/$$/fd > '" + listing + "'\n").c_str(), out);
  fclose(out);
  // argv[0] first; the joined line is split again with the Windows rules.
  ASSERT_EQ(RunAndWait("/bin/sh", {"sh", "\"" + script + "\""}), 0);
  FILE* in = fopen(listing.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
  fclose(in);
  EXPECT_EQ(text.find("updater-inherit.lock"), std::string::npos) << text;
}

// The process's priority as a background download sets it, seen in a child
// so that the test process keeps its own.
TEST(BackgroundPriorityPosixTest, LowestNiceAndIdleInputOutput) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string error;
    const bool ok = EnterBackgroundPriority(error);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    const long ioprio = syscall(SYS_ioprio_get, 1, 0);
    const int values[3] = {ok ? 1 : 0, nice, static_cast<int>(ioprio)};
    if (write(report[1], values, sizeof values) != sizeof values) _exit(2);
    _exit(0);
  }
  close(report[1]);
  int values[3] = {};
  ASSERT_EQ(read(report[0], values, sizeof values), static_cast<ssize_t>(sizeof values));
  close(report[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 19);
  // The idle class, in the class bits above the level.
  EXPECT_EQ(values[2] >> 13, 3);
}

}  // namespace
