/*
 * Keeps descriptors from 3 up out of started programs, either by flagging them close-on-exec in
 * this process or by spawn actions that close them in the child. The flagging tries one system
 * call, then a listing of the open descriptors, then a sweep over the possible numbers.
 */
#include "Descriptors_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Morvane::Platform {

namespace {

constexpr int kFirstInheritable = 3;

// The linux/close_range.h flag, which not every C library header carries.
constexpr unsigned kCloseRangeCloseOnExec = 1u << 2;

}  // namespace

void MarkDescriptorsCloseOnExec() {
#ifdef SYS_close_range
  // Any failure, such as a kernel without the call or the flag, falls through to the listing.
  if (::syscall(SYS_close_range, kFirstInheritable, ~0u, kCloseRangeCloseOnExec) == 0) return;
#endif
  // Older kernels: each open descriptor as the process's descriptor folder lists it.
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) folder = ::opendir("/dev/fd");
  if (!folder) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    // An indeterminate limit comes back as -1, and the sweep then covers 3 to 1023.
    for (int fd = kFirstInheritable; fd < (limit > 0 ? limit : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  std::vector<int> descriptors;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    // atoi turns "." and ".." into 0, which the lower bound drops; the listing's own descriptor is
    // closed below.
    if (fd >= kFirstInheritable && fd != own) descriptors.push_back(fd);
  }
  ::closedir(folder);
  for (const int fd : descriptors) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

ClosingSpawnActions::ClosingSpawnActions() {
  ::posix_spawn_file_actions_init(&mActions);
  ::posix_spawn_file_actions_addclosefrom_np(&mActions, kFirstInheritable);
}

ClosingSpawnActions::~ClosingSpawnActions() { ::posix_spawn_file_actions_destroy(&mActions); }

}  // namespace Morvane::Platform
