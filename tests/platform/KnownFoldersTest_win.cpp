// Known folders as the Windows shell reports them, in UTF-8.
#include "platform/KnownFolders.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ScratchFolder.h"
#include "platform/Utf8.h"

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
    if (mHadOld)
      RegSetValueExW(mKey, kValue, 0, mOldType, reinterpret_cast<const BYTE*>(mOld), mOldSize);
    else
      RegDeleteValueW(mKey, kValue);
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

// One suite, so that no other test process looks at Downloads while a test
// has moved it.
class KnownFoldersWinTest : public ::testing::Test {
 protected:
  std::wstring Folder(const std::wstring& name) const { return fs::u8path(mScratch.Path()).wstring() + L"\\" + name; }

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

// Paths are UTF-8 whatever the code page: a user name outside it (Cyrillic
// on a Western system) keeps every character, and the folder can be used.
TEST_F(KnownFoldersWinTest, PathIsUtf8WhateverTheCodePage) {
  const struct {
    std::wstring mName;
    std::string mUtf8;
  } cases[] = {
      {L"T\u00e9l\u00e9chargements",
       "T\xc3\xa9l\xc3\xa9"
       "chargements"},
      {L"\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438",
       "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8"},
      {L"\u4e0b\u8f7d \u03a9", "\xe4\xb8\x8b\xe8\xbd\xbd \xce\xa9"},
  };
  for (const auto& c : cases) {
    RedirectedDownloads redirect(Folder(c.mName));
    const std::string path = Lookup(KnownFolder::Downloads);
    EXPECT_EQ(path, mScratch.Path() + "\\" + c.mUtf8);
    EXPECT_TRUE(fs::is_directory(fs::u8path(path))) << path;
  }
}

// Long folders come back whole: UTF-8 may need more than 260 bytes.
TEST_F(KnownFoldersWinTest, LongPathComesBackWhole) {
  const std::wstring prefix = Folder(std::wstring(100, L'd') + L"\\");
  const std::wstring path = prefix + std::wstring(259 - prefix.size(), L'\u0436');
  RedirectedDownloads redirect(path);
  EXPECT_EQ(Lookup(KnownFolder::Downloads), Morvane::Platform::WideToUtf8(path));
}

}  // namespace
