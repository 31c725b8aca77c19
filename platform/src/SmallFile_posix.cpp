#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Morvane::Platform {

namespace {

// Closes the descriptor whatever way the read ends.
struct Descriptor {
  explicit Descriptor(int fd) : mFd(fd) {}
  ~Descriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int mFd;
};

}  // namespace

SmallFileResult ReadSmallFile(const std::string& path, const SmallFileRules& rules, std::string& content,
                              std::string& error) {
  content.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.mFd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return SmallFileResult::Missing;
    if (errno == ELOOP) return SmallFileResult::Link;
    // A socket cannot be opened at all.
    if (errno == ENXIO) return SmallFileResult::NotRegular;
    error = std::strerror(errno);
    return SmallFileResult::Unreadable;
  }
  struct stat st {};
  if (::fstat(file.mFd, &st) != 0) {
    error = std::strerror(errno);
    return SmallFileResult::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) return SmallFileResult::NotRegular;
  if (st.st_uid != ::geteuid() && !(rules.mAdministratorMayOwn && st.st_uid == 0)) return SmallFileResult::NotOwned;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > rules.mMaxBytes) return SmallFileResult::TooLarge;
  // One byte more than allowed tells a file that grew since the check.
  std::string data(rules.mMaxBytes + 1, '\0');
  size_t used = 0;
  while (used < data.size()) {
    const ssize_t count = ::read(file.mFd, &data[used], data.size() - used);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = std::strerror(errno);
      return SmallFileResult::Unreadable;
    }
    if (count == 0) break;
    used += static_cast<size_t>(count);
  }
  if (used > rules.mMaxBytes) return SmallFileResult::TooLarge;
  data.resize(used);
  content = std::move(data);
  return SmallFileResult::Read;
}

}  // namespace Morvane::Platform
