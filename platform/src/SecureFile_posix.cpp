#include "platform/SecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Morvane::Platform {

namespace {

// Read and write for the owner only, whatever the umask.
const mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// The private copy of an installer: the owner may also run it.
const mode_t kOwnerRunnable = S_IRUSR | S_IWUSR | S_IXUSR;
// Large enough that a copy costs few system calls.
const size_t kCopyBlock = 1024 * 1024;

std::string ErrorText() { return std::strerror(errno); }

// Writes every byte, going on after a partial write or an interruption.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// A descriptor that refers to a regular file; a link was already refused by O_NOFOLLOW.
bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsCharacterDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where private folders go: the temporary folder, whose sticky bit keeps other
// users from renaming our entries.
std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp == '/') return tmp;
  return "/tmp";
}

}  // namespace

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
  // O_EXCL with O_CREAT refuses anything at the path, a dangling link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) {
    error = ErrorText();
    return false;
  }
  const bool written = WriteAll(fd, content.data(), content.size());
  if (!written) error = ErrorText();
  const bool closed = ::close(fd) == 0;
  if (written && !closed) error = ErrorText();
  if (written && closed) return true;
  ::unlink(path.c_str());
  return false;
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::Open(const std::string& path, Mode mode, std::string& error) {
  Close();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? "a link is in the file's place" : ErrorText();
    return false;
  }
  // Only the administrator makes devices; a pipe someone planted would block the writer.
  if (!IsRegularFile(fd) && !IsCharacterDevice(fd)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  if (mode == Mode::Empty && ::ftruncate(fd, 0) != 0) {
    error = ErrorText();
    ::close(fd);
    return false;
  }
  mHandle = fd;
  return true;
}

bool WritableFile::IsOpen() const { return mHandle >= 0; }

bool WritableFile::Write(const char* data, size_t size) {
  return IsOpen() && WriteAll(static_cast<int>(mHandle), data, size);
}

bool WritableFile::Seek(int64_t position) {
  return IsOpen() && ::lseek(static_cast<int>(mHandle), static_cast<off_t>(position), SEEK_SET) == position;
}

bool WritableFile::Close() {
  if (!IsOpen()) return true;
  const bool closed = ::close(static_cast<int>(mHandle)) == 0;
  mHandle = -1;
  return closed;
}

PinnedFile::~PinnedFile() {
  if (mHandle >= 0) ::close(static_cast<int>(mHandle));
  if (mPrivateFolder.empty()) return;
  ::unlink(mRunPath.c_str());
  ::rmdir(mPrivateFolder.c_str());
}

bool PinnedFile::Open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? "a link is in the file's place" : ErrorText();
    return false;
  }
  if (!IsRegularFile(fd)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  mHandle = fd;
  mPath = path;
  return true;
}

bool PinnedFile::ReadAll(const std::function<void(const char*, size_t)>& consume, std::string& error) {
  if (mHandle < 0 || !mPrivateFolder.empty()) {
    error = "not open";
    return false;
  }
  std::string folder = TemporaryFolder() + "/updater-XXXXXX";
  // mkdtemp makes the folder with rights for the owner alone.
  if (!::mkdtemp(folder.data())) {
    error = "cannot make a private folder: " + ErrorText();
    return false;
  }
  mPrivateFolder = folder;
  mRunPath = folder + "/" + BaseName(mPath);
  const int copy = ::open(mRunPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerRunnable);
  if (copy < 0) {
    error = "cannot make the private copy: " + ErrorText();
    return false;
  }
  std::vector<char> block(kCopyBlock);
  bool ok = true;
  while (ok) {
    const ssize_t count = ::read(static_cast<int>(mHandle), block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = "read error: " + ErrorText();
      ok = false;
    } else if (count == 0) {
      break;
    } else if (!WriteAll(copy, block.data(), static_cast<size_t>(count))) {
      error = "cannot write the private copy: " + ErrorText();
      ok = false;
    } else {
      consume(block.data(), static_cast<size_t>(count));
    }
  }
  if (::close(copy) != 0 && ok) {
    error = "cannot write the private copy: " + ErrorText();
    ok = false;
  }
  return ok;
}

}  // namespace Morvane::Platform
