#include "platform/SecureFile.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "OwnerOnlyDescriptor_win.h"
#include "Text_win.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

const size_t kReadBlock = 1024 * 1024;

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A file that is no reparse point (symbolic link, junction, mount point) and no folder.
bool IsPlainFile(HANDLE file, std::string& error) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    error = LastErrorText();
    return false;
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = "a link is in the file's place";
    return false;
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "not a regular file";
    return false;
  }
  return true;
}

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

bool IsLink(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(NarrowToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsOtherUsersFile(const std::string&) { return false; }

bool WriteNewFile(const std::string& path, const std::string& content, std::string& error) {
  OwnerOnlyDescriptor descriptor;
  if (!descriptor.Get()) {
    error = LastErrorText();
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.Get(), FALSE};
  const std::wstring wide = NarrowToWide(path);
  // CREATE_NEW fails when anything, a link included, is already at the path.
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  const bool written = WriteAll(file, content.data(), content.size());
  if (!written) error = LastErrorText();
  CloseHandle(file);
  if (written) return true;
  DeleteFileW(wide.c_str());
  return false;
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::Open(const std::string& path, Mode mode, std::string& error) {
  Close();
  const std::wstring wide = NarrowToWide(path);
  // Readers (the digest taken behind the writer) are welcome; writers and
  // deleters are not. The reparse point itself is opened, never its target.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE file =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  if (!IsPlainFile(file, error)) {
    CloseHandle(file);
    return false;
  }
  if (mode == Mode::Empty && !SetEndOfFile(file)) {
    error = LastErrorText();
    CloseHandle(file);
    return false;
  }
  mHandle = reinterpret_cast<intptr_t>(file);
  return true;
}

bool WritableFile::IsOpen() const { return mHandle != -1; }

bool WritableFile::Write(const char* data, size_t size) { return IsOpen() && WriteAll(AsHandle(mHandle), data, size); }

bool WritableFile::Seek(int64_t position) {
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  return IsOpen() && SetFilePointerEx(AsHandle(mHandle), distance, nullptr, FILE_BEGIN);
}

bool WritableFile::Close() {
  if (!IsOpen()) return true;
  const bool closed = CloseHandle(AsHandle(mHandle)) != 0;
  mHandle = -1;
  return closed;
}

PinnedFile::~PinnedFile() {
  if (mHandle != -1) CloseHandle(AsHandle(mHandle));
}

bool PinnedFile::Open(const std::string& path, std::string& error) {
  // Read sharing only: until the handle goes, nobody may write, rename or
  // delete the file, while the installer can still be started from it.
  const HANDLE file =
      CreateFileW(NarrowToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  if (!IsPlainFile(file, error)) {
    CloseHandle(file);
    return false;
  }
  mHandle = reinterpret_cast<intptr_t>(file);
  mPath = path;
  return true;
}

bool PinnedFile::ReadAll(const std::function<void(const char*, size_t)>& consume, std::string& error) {
  if (mHandle == -1) {
    error = "not open";
    return false;
  }
  std::vector<char> block(kReadBlock);
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(AsHandle(mHandle), block.data(), static_cast<DWORD>(block.size()), &count, nullptr)) {
      error = "read error: " + LastErrorText();
      return false;
    }
    if (count == 0) break;
    consume(block.data(), count);
  }
  mRunPath = mPath;
  return true;
}

}  // namespace Morvane::Platform
