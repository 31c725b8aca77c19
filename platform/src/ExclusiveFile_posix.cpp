#include "platform/ExclusiveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Morvane::Platform {

namespace {
// Read and write for the owner only, whatever the umask.
const mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
}  // namespace

bool CreateExclusiveFile(const std::string& path, std::string& error) {
  // O_EXCL with O_CREAT also refuses a symbolic link, even a dangling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace Morvane::Platform
