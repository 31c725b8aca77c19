// Known folders as the Windows shell reports them, and the conversion to the
// ANSI code page into 260 bytes.
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "ScratchFolder.h"

using Morvane::GetKnownFolderPath;
using Morvane::KnownFolder;
using Morvane::Test::ScratchFolder;
namespace fs = std::filesystem;

namespace {

std::string Lookup(KnownFolder folder) {
  std::string path = "untouched";
  return GetKnownFolderPath(folder, path) ? path : "<none>";
}

std::string Env(const char* name) {
  char value[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(value, length) : "";
}

// Points the user's Downloads folder to a new folder for one test, as a user
// moving it in Explorer does, and puts the old setting back afterwards.
class RedirectedDownloads {
 public:
  explicit RedirectedDownloads(const std::wstring& path) {
    // The long form lets the folder exceed the length of ordinary paths.
    fs::create_directories(L"\\\\?\\" + path);
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &mKey, nullptr);
    DWORD size = sizeof(mOld);
    mHadOld = RegQueryValueExW(mKey, kValue, nullptr, &mOldType, reinterpret_cast<BYTE*>(mOld), &size) == ERROR_SUCCESS;
    mOldSize = size;
    RegSetValueExW(mKey, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  }
  ~RedirectedDownloads() {
    if (mHadOld) RegSetValueExW(mKey, kValue, 0, mOldType, reinterpret_cast<const BYTE*>(mOld), mOldSize);
    else RegDeleteValueW(mKey, kValue);
    RegCloseKey(mKey);
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"{374DE290-123F-4565-9164-39C4925E467B}";
  HKEY mKey = nullptr;
  bool mHadOld = false;
  DWORD mOldType = 0;
  DWORD mOldSize = 0;
  wchar_t mOld[1024] = {};
};

// Runs a lookup and returns what it printed on standard output.
std::string PrintedBy(KnownFolder folder, bool& found, std::string& path) {
  testing::internal::CaptureStdout();
  found = GetKnownFolderPath(folder, path);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// One suite, so that no other test process looks at Downloads while a test
// has moved it.
class KnownFoldersWinTest : public ::testing::Test {
 protected:
  std::wstring Folder(const std::wstring& name) const { return fs::u8path(mScratch.Path()).wstring() + L"\\" + name; }
  std::string AnsiFolder(const std::string& name) const { return mScratch.Path() + "\\" + name; }

  ScratchFolder mScratch;
};

TEST_F(KnownFoldersWinTest, FoldersMatchTheSystemEnvironment) {
  const std::string profile = Env("USERPROFILE");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(Lookup(KnownFolder::Profile), profile);
  EXPECT_EQ(Lookup(KnownFolder::Downloads), profile + "\\Downloads");
  EXPECT_EQ(Lookup(KnownFolder::ProgramData), Env("ProgramData"));
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX64), Env("ProgramW6432"));
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX86), Env("ProgramFiles(x86)"));
}

TEST_F(KnownFoldersWinTest, PathIsInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252, have " << GetACP();
  RedirectedDownloads redirect(Folder(L"T\u00e9l\u00e9chargements"));
  EXPECT_EQ(Lookup(KnownFolder::Downloads), AnsiFolder("T\xe9l\xe9" "chargements"));
}

TEST_F(KnownFoldersWinTest, CharacterWithoutAnsiEquivalentFailsWithAMessage) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "every character has a UTF-8 equivalent";
  RedirectedDownloads redirect(Folder(L"\u4e0b\u8f7d \u03a9"));
  bool found = true;
  std::string path = "untouched";
  const std::string printed = PrintedBy(KnownFolder::Downloads, found, path);
  EXPECT_FALSE(found);
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(printed, "GetLastError after WideCharToMultiByte returned " +
                         std::to_string(ERROR_NO_UNICODE_TRANSLATION) + "\n");
}

// 259 characters and the terminating NUL fill the 260 bytes. (The shell
// itself refuses longer folders; the conversion's limit is tested in TextTest.)
TEST_F(KnownFoldersWinTest, LongestPathThatFits) {
  const std::wstring prefix = Folder(std::wstring(100, L'd') + L"\\");
  const std::wstring path = prefix + std::wstring(259 - prefix.size(), L'e');
  RedirectedDownloads redirect(path);
  EXPECT_EQ(Lookup(KnownFolder::Downloads), std::string(path.begin(), path.end()));
}

}  // namespace
