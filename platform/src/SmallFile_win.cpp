/*
 * Reads a whole file into memory on Windows, but only if it is a regular disk file, has an allowed
 * owner and keeps within a size limit. The file is opened once and each check asks the open
 * handle, not the path, so the file that was checked is the one that is read even if the path is
 * changed meanwhile. The first check that fails decides the result.
 */
#include "platform/SmallFile.h"

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "Text_win.h"

namespace Morvane::Platform {

namespace {

// Closes the handle whatever way the read ends.
struct FileHandle {
  explicit FileHandle(HANDLE handle) : mHandle(handle) {}
  ~FileHandle() {
    if (mHandle != INVALID_HANDLE_VALUE) CloseHandle(mHandle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE mHandle;
};

// True when the opened file belongs to the current user (or, when allowed, to
// the Administrators group or the system).
bool IsOwnedAsAllowed(HANDLE file, bool administratorMayOwn) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A file system without owners (FAT) gives none: nobody else can have set one either.
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return true;
  bool allowed = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // The first call only reports how many bytes the user record needs; the second fills the
    // buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size))
      allowed = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != FALSE;
    CloseHandle(token);
  }
  if (!allowed && administratorMayOwn)
    allowed = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid);
  // `owner` points into this descriptor, so it is freed only after the last comparison.
  LocalFree(descriptor);
  return allowed;
}

}  // namespace

// `content` is filled only when the result is Read and is empty otherwise. `error` is written only
// for Unreadable; the other results leave it untouched.
SmallFileResult ReadSmallFile(const std::string& path, const SmallFileRules& rules, std::string& content,
                              std::string& error) {
  content.clear();
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused;
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open so that it is refused as such.
  const FileHandle file(CreateFileW(NarrowToWide(path).c_str(), GENERIC_READ | READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.mHandle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return SmallFileResult::Missing;
    error = LastErrorText();
    return SmallFileResult::Unreadable;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.mHandle, &information)) {
    error = LastErrorText();
    return SmallFileResult::Unreadable;
  }
  // Tested before the folder check, because a link to a folder carries both attributes and should
  // be reported as a link.
  if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return SmallFileResult::Link;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.mHandle) != FILE_TYPE_DISK)
    return SmallFileResult::NotRegular;
  if (!IsOwnedAsAllowed(file.mHandle, rules.mAdministratorMayOwn)) return SmallFileResult::NotOwned;
  const unsigned long long size =
      (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (size > rules.mMaxBytes) return SmallFileResult::TooLarge;
  // The extra byte shows a file that grew after the size check: with a limit of 100, the buffer
  // holds 101 bytes, and filling it makes `used` exceed the limit.
  std::string data(rules.mMaxBytes + 1, '\0');
  size_t used = 0;
  while (used < data.size()) {
    const size_t wanted = data.size() - used;
    DWORD count = 0;
    // ReadFile takes a 32-bit count, so a larger request is split into pieces of at most 1 GiB;
    // the loop also copes with short reads.
    if (!ReadFile(file.mHandle, &data[used], wanted > 0x40000000 ? 0x40000000 : static_cast<DWORD>(wanted), &count,
                  nullptr)) {
      error = LastErrorText();
      return SmallFileResult::Unreadable;
    }
    // A successful read of zero bytes marks the end of the file.
    if (count == 0) break;
    used += count;
  }
  if (used > rules.mMaxBytes) return SmallFileResult::TooLarge;
  data.resize(used);
  content = std::move(data);
  return SmallFileResult::Read;
}

}  // namespace Morvane::Platform
