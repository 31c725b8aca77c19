#include "platform/SecureFile.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "ScratchFolder.h"

using Morvane::Platform::PinnedFile;
using Morvane::Test::ScratchFolder;

namespace {

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Whether another opener gets `access` to the file (with full sharing of its own).
bool CanOpen(const std::string& path, DWORD access) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// While the installer is held nobody may write, delete or rename it; it can
// still be read (and so started). Once released, all of that works again.
TEST(PinnedFileWinTest, HeldFileCanBeReadButNotChangedRenamedOrDeleted) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "CHECKED");
  const std::string moved = folder.Path() + "\\moved.exe";
  {
    PinnedFile pinned;
    std::string error;
    ASSERT_TRUE(pinned.Open(path, error)) << error;
    ASSERT_TRUE(pinned.ReadAll([](const char*, size_t) {}, error)) << error;
    EXPECT_EQ(pinned.Path(), path);

    EXPECT_TRUE(CanOpen(path, GENERIC_READ));
    EXPECT_FALSE(CanOpen(path, GENERIC_WRITE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(Wide(path).c_str()));
    EXPECT_FALSE(MoveFileW(Wide(path).c_str(), Wide(moved).c_str()));
  }
  EXPECT_TRUE(CanOpen(path, GENERIC_WRITE));
  EXPECT_TRUE(MoveFileW(Wide(path).c_str(), Wide(moved).c_str()));
  EXPECT_TRUE(DeleteFileW(Wide(moved).c_str()));
}

}  // namespace
