#include "platform/SecureFile.h"

#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/Utf8.h"

namespace stdfs = std::filesystem;
using Morvane::Platform::PinnedFile;
using Morvane::Platform::WideToUtf8;
using Morvane::Test::ReadUtf8File;
using Morvane::Test::ScratchFolder;

namespace {

std::wstring Wide(const std::string& path) { return stdfs::u8path(path).wstring(); }

std::string FolderOf(const std::string& path) { return WideToUtf8(stdfs::u8path(path).parent_path().wstring()); }

// Whether another opener gets `access` to the file (with full sharing of its own).
bool CanOpen(const std::string& path, DWORD access) {
  const HANDLE file = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(stdfs::u8path(folder)))
    names.push_back(WideToUtf8(entry.path().filename().wstring()));
  return names;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  wchar_t* sid = nullptr;
  std::string text;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
    text = WideToUtf8(sid);
  LocalFree(sid);
  CloseHandle(token);
  return text;
}

// Who besides the current user, the system and the administrators (who may
// read, to run an elevated copy) the file's DACL lets in, as SIDs; "no DACL"
// lets everyone in.
std::vector<std::string> OthersAllowed(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return {"unreadable"};
  std::vector<std::string> others;
  if (!dacl) others.push_back("no DACL");
  const std::string user = CurrentUserSid();
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid);
    const std::string text = sid ? WideToUtf8(sid) : "?";
    LocalFree(sid);
    if (text != user && text != "S-1-5-18" && text != "S-1-5-32-544") others.push_back(text);
  }
  LocalFree(descriptor);
  return others;
}

// The checked file runs from a new folder of its own in the temporary folder,
// never beside the other files of the download's folder; that folder lets
// the user alone in and goes with the object, whatever the installer left.
TEST(PinnedFileWinTest, RunsFromAPrivateFolderHoldingOnlyTheCopyThatGoesAfterwards) {
  ScratchFolder downloads;
  const std::string path = downloads.WriteFile("setup.exe", "CHECKED");
  downloads.WriteFile("version.dll", "PLANTED");
  std::string runFolder;
  {
    PinnedFile pinned;
    std::string error;
    ASSERT_TRUE(pinned.Open(path, error)) << error;
    ASSERT_TRUE(pinned.ReadAll([](const char*, size_t) {}, error)) << error;
    runFolder = FolderOf(pinned.Path());
    EXPECT_NE(runFolder, FolderOf(path));
    EXPECT_EQ(WideToUtf8(stdfs::u8path(pinned.Path()).filename().wstring()), "setup.exe");
    EXPECT_EQ(Listing(runFolder), std::vector<std::string>{"setup.exe"});
    EXPECT_EQ(ReadUtf8File(pinned.Path()), "CHECKED");
    // Nobody else may enter the folder or touch the copy (a file made with
    // the default rights lets others in).
    ASSERT_FALSE(CurrentUserSid().empty());
    EXPECT_FALSE(OthersAllowed(downloads.WriteFile("default.txt", "")).empty());
    EXPECT_EQ(OthersAllowed(runFolder), std::vector<std::string>{});
    EXPECT_EQ(OthersAllowed(pinned.Path()), std::vector<std::string>{});
    // What an installer leaves beside itself goes with the folder.
    const std::string left = runFolder + "\\left\\behind.log";
    Morvane::Test::WriteUtf8File(left, "log");
  }
  EXPECT_FALSE(stdfs::exists(stdfs::u8path(runFolder)));
  EXPECT_EQ(ReadUtf8File(path), "CHECKED");
}

// While held, nobody may write, delete or rename the download, its copy or
// the copy's folder; both files can still be read (and so started). Once
// released, the download is free again.
TEST(PinnedFileWinTest, HeldFilesCanBeReadButNotChangedRenamedOrDeleted) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "CHECKED");
  const std::string moved = folder.Path() + "\\moved.exe";
  {
    PinnedFile pinned;
    std::string error;
    ASSERT_TRUE(pinned.Open(path, error)) << error;
    ASSERT_TRUE(pinned.ReadAll([](const char*, size_t) {}, error)) << error;
    const std::string copyFolder = FolderOf(pinned.Path());
    for (const std::string& held : {path, pinned.Path()}) {
      EXPECT_TRUE(CanOpen(held, GENERIC_READ)) << held;
      EXPECT_FALSE(CanOpen(held, GENERIC_WRITE)) << held;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << held;
      EXPECT_FALSE(DeleteFileW(Wide(held).c_str())) << held;
      EXPECT_FALSE(MoveFileW(Wide(held).c_str(), Wide(moved).c_str())) << held;
    }
    EXPECT_FALSE(MoveFileW(Wide(copyFolder).c_str(), Wide(folder.Path() + "\\moved-folder").c_str()));
    EXPECT_EQ(ReadUtf8File(pinned.Path()), "CHECKED");
  }
  EXPECT_TRUE(CanOpen(path, GENERIC_WRITE));
  EXPECT_TRUE(MoveFileW(Wide(path).c_str(), Wide(moved).c_str()));
  EXPECT_TRUE(DeleteFileW(Wide(moved).c_str()));
}

}  // namespace
