// Starting programs: what only POSIX has (fork, mode bits, scripts).
#include "platform/Process.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "StreamFile.h"
#include "Utf8Files.h"
#include "platform/ProgramStarter.h"
#include "platform/Socket.h"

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

// A link planted where the download lies never lends its target the execute
// bit; a FIFO does not block.
TEST(ProcessPosixTest, MakeExecutableByOwnerNeverFollowsALink) {
  ScratchFolder folder;
  const std::string target = Utf8PathIn(folder.Path(), "victim");
  WriteUtf8File(target, "data");
  chmod(target.c_str(), 0600);
  const std::string link = Utf8PathIn(folder.Path(), "setup.exe");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(MakeExecutableByOwner(link));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string fifo = Utf8PathIn(folder.Path(), "fifo.exe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MakeExecutableByOwner(fifo));
}

}  // namespace

namespace {

// Descriptors left inheritable, as libraries open them: a file (the log), a
// socket pair (the window framework's), a pipe. None may reach a started
// program, whichever way it is started.
class InheritedDescriptorsTest : public ::testing::Test {
 protected:
  InheritedDescriptorsTest() {
    mMarker = Utf8PathIn(mFolder.Path(), "inherited-marker");
    WriteUtf8File(mMarker, "log");
    mFile = ::open(mMarker.c_str(), O_RDWR);
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, mSockets), 0);
    EXPECT_EQ(::pipe(mPipe), 0);
    mListing = Utf8PathIn(mFolder.Path(), "listing");
    mLister = Utf8PathIn(mFolder.Path(), "lister");
    WriteUtf8File(mLister, "#!/bin/sh\nexec ls -l /proc/self/fd/ > '" + mListing + "'\n");
    ::chmod(mLister.c_str(), 0755);
  }
  ~InheritedDescriptorsTest() override {
    for (const int fd : {mFile, mSockets[0], mSockets[1], mPipe[0], mPipe[1]}) ::close(fd);
  }

  // What the lister saw open beyond standard input, output and error: only
  // the folder it lists.
  void ExpectNothingInherited() const {
    const std::string listing = ReadUtf8File(mListing);
    // The listing itself is its standard output: proof that it ran.
    EXPECT_NE(listing.find(" 1 -> " + mListing), std::string::npos) << listing;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const size_t number = line.rfind(' ', arrow - 1) + 1;
      const int fd = std::stoi(line.substr(number, arrow - number));
      if (fd < 3) continue;
      EXPECT_EQ(line.compare(arrow + 4, 6, "/proc/"), 0) << "inherited: " << line << "\nin\n" << listing;
    }
  }

  ScratchFolder mFolder;
  std::string mMarker, mListing, mLister;
  int mFile = -1;
  int mSockets[2] = {-1, -1};
  int mPipe[2] = {-1, -1};
};

TEST_F(InheritedDescriptorsTest, RunAndWaitPassesOnlyTheStandardOnes) {
  ASSERT_EQ(RunAndWait(mLister, {mLister}), 0);
  ExpectNothingInherited();
}

TEST_F(InheritedDescriptorsTest, ProgramStarterPassesOnlyTheStandardOnes) {
  EXPECT_EQ(SystemProgramStarter().Start(mLister, {mLister}).mStatus, StartStatus::Exited);
  ExpectNothingInherited();
}

TEST_F(InheritedDescriptorsTest, ReplaceProcessPassesOnlyTheStandardOnes) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ReplaceProcess(mLister, {mLister});
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectNothingInherited();
  // The exec's marks stay in the child; ours are still inheritable and open.
  EXPECT_EQ(::fcntl(mFile, F_GETFD) & FD_CLOEXEC, 0);
}

// The updater's own log file and connections are close-on-exec from the
// moment they are made, not only at a start.
TEST(OwnDescriptorsTest, LogFileAndSocketsAreCloseOnExec) {
  ScratchFolder folder;
  std::ofstream log(Utf8PathIn(folder.Path(), "updater.log"), std::ios::app);
  ASSERT_TRUE(log.is_open());
  EXPECT_TRUE(KeepFileFromChildren(*log.rdbuf()));
  const int fd = StreamFile::Descriptor(*log.rdbuf());
  ASSERT_GE(fd, 3);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  std::filebuf closed;
  EXPECT_FALSE(KeepFileFromChildren(closed));

  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  ASSERT_EQ(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  KeepSocketFromChildren(static_cast<SocketHandle>(socket));
  EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  ::close(socket);
}

}  // namespace
