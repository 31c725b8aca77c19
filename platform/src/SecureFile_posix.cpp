#include "platform/SecureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

bool IsOwnFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

bool IsCharacterDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder mounted noexec (common hardening of /tmp) lets nothing run from it.
bool AllowsRunning(const std::string& folder) {
  struct statvfs st {};
  return ::statvfs(folder.c_str(), &st) != 0 || (st.f_flag & ST_NOEXEC) == 0;
}

// The user's cache folder for the updater, made for the owner alone; "" when
// there is no home folder.
std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && *cache == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return {};
    base = std::string(home) + "/.cache";
  }
  std::string folder = base;
  for (const char* part : {"", "/Morvane", "/Morvane/Updater"}) {
    folder = base + part;
    if (::mkdir(folder.c_str(), *part ? 0700 : 0755) != 0 && errno != EEXIST) return {};
  }
  return folder;
}

// Makes a folder only the user can enter in the first place that fits: the
// temporary folder the environment names, the system's (whose sticky bit
// keeps other users from renaming our entries), and when neither exists or
// lets programs run, the user's cache folder. "" with every reason in
// `error` when none fits.
std::string MakePrivateFolder(std::string& error) {
  std::vector<std::string> places;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) {
    if (*tmp == '/' && IsFolder(tmp))
      places.push_back(tmp);
    else
      error += std::string("TMPDIR ") + tmp + " is no folder; ";
  }
  places.push_back("/tmp");
  std::string reasons;
  bool cacheTried = false;
  for (size_t i = 0; i <= places.size(); ++i) {
    if (i == places.size()) {
      if (cacheTried) break;
      cacheTried = true;
      const std::string cache = CacheFolder();
      if (cache.empty()) {
        error += "no cache folder of the user; ";
        break;
      }
      places.push_back(cache);
    }
    const std::string& place = places[i];
    if (!AllowsRunning(place)) {
      error += place + " does not let programs run (noexec); ";
      continue;
    }
    std::string folder = place + "/updater-XXXXXX";
    // mkdtemp makes the folder with rights for the owner alone.
    if (::mkdtemp(folder.data())) {
      error.clear();
      return folder;
    }
    error += "cannot make a private folder in " + place + ": " + ErrorText() + "; ";
  }
  if (error.size() >= 2) error.resize(error.size() - 2);
  return {};
}

}  // namespace

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsOtherUsersFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != ::geteuid();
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
  // In a shared folder another user may have left a file at our name: writing
  // into it would hand them our download (and let them block it).
  if (IsRegularFile(fd) && !IsOwnFile(fd)) {
    ::close(fd);
    error = "the file belongs to another user";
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
  const std::string folder = MakePrivateFolder(error);
  if (folder.empty()) {
    mCopyFailed = true;
    error = "no folder for the private copy of " + mPath + ": " + error;
    return false;
  }
  mPrivateFolder = folder;
  mRunPath = folder + "/" + BaseName(mPath);
  const int copy = ::open(mRunPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerRunnable);
  if (copy < 0) {
    mCopyFailed = true;
    error = "cannot make the private copy " + mRunPath + ": " + ErrorText();
    return false;
  }
  std::vector<char> block(kCopyBlock);
  bool ok = true;
  while (ok) {
    const ssize_t count = ::read(static_cast<int>(mHandle), block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      error = "read error in " + mPath + ": " + ErrorText();
      ok = false;
    } else if (count == 0) {
      break;
    } else if (!WriteAll(copy, block.data(), static_cast<size_t>(count))) {
      error = "cannot write the private copy " + mRunPath + ": " + ErrorText();
      mCopyFailed = true;
      ok = false;
    } else {
      consume(block.data(), static_cast<size_t>(count));
    }
  }
  if (::close(copy) != 0 && ok) {
    error = "cannot write the private copy " + mRunPath + ": " + ErrorText();
    mCopyFailed = true;
    ok = false;
  }
  return ok;
}

}  // namespace Morvane::Platform
