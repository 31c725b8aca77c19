/*
 * Implements a lock shared between processes as an flock on a file named after the lock. The
 * constructor picks a folder and opens the file; on failure it sets mError and stores no
 * descriptor. TryLock never waits, and mHeld remembers its success, so that repeated calls return
 * at once and Unlock does nothing for a lock that is not held. The file stays on disk after use.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/NamedLock.h"

namespace Morvane::Platform {

namespace {
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The user's runtime folder (private to the user, emptied at log-out), else
// the updater's settings folder below the configuration home.
std::string LockFolder(std::string& error) {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  struct stat info {};
  if (!runtime.empty() && runtime.front() == '/' && stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return runtime;
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') {
    const std::string home = Env("HOME");
    if (home.empty() || home.front() != '/') {
      error = "no runtime folder and no home folder";
      return {};
    }
    config = home + "/.config";
  }
  // The result goes unchecked because the folder may well exist already; if it is truly missing,
  // the mkdir of the subfolder fails and reports it.
  mkdir(config.c_str(), 0700);
  const std::string folder = config + "/updater";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return {};
  }
  return folder;
}
}  // namespace

NamedLock::NamedLock(const std::string& name) {
  const std::string folder = LockFolder(mError);
  if (folder.empty()) return;
  const std::string path = folder + "/updater-" + SafeLockName(name) + ".lock";
  // Not inherited: an installer or the restarted product must not keep it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    mError = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  mHandle = fd;
}

// Closing the descriptor also drops a lock still held, so no Unlock is needed first.
NamedLock::~NamedLock() {
  if (mHandle != -1) close(static_cast<int>(mHandle));
}

bool NamedLock::TryLock() {
  if (mHeld) return true;
  if (mHandle == -1) return false;
  int result;
  do {
    result = flock(static_cast<int>(mHandle), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  mHeld = result == 0;
  return mHeld;
}

void NamedLock::Unlock() {
  if (!mHeld) return;
  flock(static_cast<int>(mHandle), LOCK_UN);
  mHeld = false;
}

}  // namespace Morvane::Platform
