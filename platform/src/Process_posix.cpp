#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Descriptors_posix.h"
#include "StreamFile.h"
#include "platform/CommandLine.h"

extern char** environ;

namespace Morvane::Platform {

namespace {

// What the child would receive on Windows: one joined line, split again.
class ChildArguments {
 public:
  explicit ChildArguments(const std::vector<std::string>& arguments)
      : mStrings(SplitCommandLine(JoinArguments(arguments))) {
    for (auto& s : mStrings) mPointers.push_back(s.data());
    mPointers.push_back(nullptr);
  }
  char* const* Argv() { return mPointers.data(); }

 private:
  std::vector<std::string> mStrings;
  std::vector<char*> mPointers;
};

}  // namespace

int ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments) {
  ChildArguments args(arguments);
  // The product gets standard input, output and error, nothing of ours.
  MarkDescriptorsCloseOnExec();
  execv(program.c_str(), args.Argv());
  return -1;
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  ChildArguments args(arguments);
  pid_t pid = 0;
  const ClosingSpawnActions actions;
  if (posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, args.Argv(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool KeepFileFromChildren(std::filebuf& file) {
  const int fd = StreamFile::Descriptor(file);
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool MakeExecutableByOwner(const std::string& path) {
  // Through the opened file: a link planted at the path must not lend its
  // target the execute bit. O_NONBLOCK keeps a planted FIFO from blocking.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool changed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode | S_IXUSR) == 0;
  ::close(fd);
  return changed;
}

namespace {
// The kernel's I/O priority interface (linux/ioprio.h), which the C library
// does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kLowestNice = 19;
}  // namespace

bool EnterBackgroundPriority(std::string& error) {
  bool ok = true;
  if (setpriority(PRIO_PROCESS, 0, kLowestNice) != 0) {
    error = std::string("setpriority: ") + std::strerror(errno);
    ok = false;
  }
#ifdef SYS_ioprio_set
  if (syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassIdle << kIoprioClassShift) != 0) {
    error += (error.empty() ? "" : "; ") + std::string("ioprio_set: ") + std::strerror(errno);
    ok = false;
  }
#endif
  return ok;
}

}  // namespace Morvane::Platform
