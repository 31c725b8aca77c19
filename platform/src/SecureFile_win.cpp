#include "platform/SecureFile.h"

#include <windows.h>
#include <objbase.h>
#include <sddl.h>

#include <cstdio>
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

// Tries for a folder name nobody else has taken (each name is random, and a
// planted one only costs another try).
const int kFolderAttempts = 16;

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

std::wstring RandomFolderName() {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return {};
  wchar_t name[48];
  std::swprintf(name, sizeof name / sizeof name[0], L"updater-%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return name;
}

std::wstring BaseName(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// A new folder in the user's temporary folder with the owner-only DACL.
// CreateDirectoryW fails on anything already at the name, a planted junction
// or link included. The folder is then held open without delete sharing, so
// that nobody can rename it away and put something else in its place while
// the copy in it is used. Empty with the reason in `error` on failure.
std::wstring MakePrivateFolder(HANDLE& held, std::string& error) {
  wchar_t temporary[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) {
    error = "no temporary folder: " + LastErrorText();
    return {};
  }
  const OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Readers::SystemAndAdministrators);
  if (!descriptor.Get()) {
    error = "no owner-only rights: " + LastErrorText();
    return {};
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.Get(), FALSE};
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    const std::wstring name = RandomFolderName();
    if (name.empty()) {
      error = "no random name";
      return {};
    }
    const std::wstring folder = std::wstring(temporary, length) + name;
    if (!CreateDirectoryW(folder.c_str(), &attributes)) {
      const DWORD code = GetLastError();
      error = "cannot make a private folder in " + WideToUtf8(std::wstring(temporary, length)) + ": " +
              SystemErrorText(code);
      if (code == ERROR_ALREADY_EXISTS) continue;
      return {};
    }
    held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    if (held != INVALID_HANDLE_VALUE && GetFileInformationByHandle(held, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return folder;
    error = "cannot hold the private folder " + WideToUtf8(folder) + ": " +
            (held == INVALID_HANDLE_VALUE ? LastErrorText() : std::string("something else is in its place"));
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    // A link in its place is removed itself, never followed.
    RemoveDirectoryW(folder.c_str());
    return {};
  }
  return {};
}

// Removes what an installer may have left in its folder, then the folder.
// Links and junctions are removed themselves, never followed.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      const bool isFolder = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      if (isFolder && !isLink) RemoveTree(path);
      if (isFolder)
        RemoveDirectoryW(path.c_str());
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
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
  if (mCopyHandle != -1) CloseHandle(AsHandle(mCopyHandle));
  if (mFolderHandle != -1) CloseHandle(AsHandle(mFolderHandle));
  if (!mPrivateFolder.empty()) RemoveTree(NarrowToWide(mPrivateFolder));
  if (mHandle != -1) CloseHandle(AsHandle(mHandle));
}

bool PinnedFile::Open(const std::string& path, std::string& error) {
  // Read sharing only: until the handle goes, nobody may write, rename or
  // delete the download.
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
  if (mHandle == -1 || !mPrivateFolder.empty()) {
    error = "not open";
    return false;
  }
  HANDLE folderHandle = INVALID_HANDLE_VALUE;
  const std::wstring folder = MakePrivateFolder(folderHandle, error);
  if (folder.empty()) {
    mCopyFailed = true;
    error = "no folder for the private copy of " + mPath + ": " + error;
    return false;
  }
  mFolderHandle = reinterpret_cast<intptr_t>(folderHandle);
  mPrivateFolder = WideToUtf8(folder);
  const std::wstring copyPath = folder + L"\\" + BaseName(NarrowToWide(mPath));
  mRunPath = WideToUtf8(copyPath);

  const OwnerOnlyDescriptor descriptor(OwnerOnlyDescriptor::Readers::SystemAndAdministrators);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.Get(), FALSE};
  const HANDLE copy = descriptor.Get() ? CreateFileW(copyPath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                                       : INVALID_HANDLE_VALUE;
  if (copy == INVALID_HANDLE_VALUE) {
    mCopyFailed = true;
    error = "cannot make the private copy " + mRunPath + ": " + LastErrorText();
    return false;
  }
  std::vector<char> block(kReadBlock);
  bool ok = true;
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(AsHandle(mHandle), block.data(), static_cast<DWORD>(block.size()), &count, nullptr)) {
      error = "read error in " + mPath + ": " + LastErrorText();
      ok = false;
      break;
    }
    if (count == 0) break;
    if (!WriteAll(copy, block.data(), count)) {
      error = "cannot write the private copy " + mRunPath + ": " + LastErrorText();
      mCopyFailed = true;
      ok = false;
      break;
    }
  }
  if (!CloseHandle(copy) && ok) {
    error = "cannot write the private copy " + mRunPath + ": " + LastErrorText();
    mCopyFailed = true;
    ok = false;
  }
  if (!ok) return false;

  // The copy is held with read sharing only before it is read: the system
  // can still start it, nobody can change it, and the caller's check sees
  // exactly the bytes that will run.
  const HANDLE held =
      CreateFileW(copyPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    mCopyFailed = true;
    error = "cannot hold the private copy " + mRunPath + ": " + LastErrorText();
    return false;
  }
  mCopyHandle = reinterpret_cast<intptr_t>(held);
  if (!IsPlainFile(held, error)) {
    mCopyFailed = true;
    error = "the private copy " + mRunPath + ": " + error;
    return false;
  }
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(held, block.data(), static_cast<DWORD>(block.size()), &count, nullptr)) {
      mCopyFailed = true;
      error = "read error in the private copy " + mRunPath + ": " + LastErrorText();
      return false;
    }
    if (count == 0) break;
    consume(block.data(), count);
  }
  return true;
}

}  // namespace Morvane::Platform
