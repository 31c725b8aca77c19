// The registry layer against the real registry: values written with
// RegSetValueExW under HKEY_CURRENT_USER and read back.
#include "platform/Registry.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <random>

using Morvane::Platform::kRegistryNarrowBufferBytes;
using Morvane::Platform::kRegistryWideBufferBytes;
using Morvane::Platform::ReadRegistryString;
using Morvane::Platform::RegistryRoot;

namespace {

// A key of its own below HKEY_CURRENT_USER\Software, deleted with its values.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSubKey = L"Software\\MorvaneTest\\" + std::to_wstring(std::random_device()());
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, mSubKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mKey, nullptr),
        ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(mKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, mSubKey.c_str());
  }

  void SetBytes(const wchar_t* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetValueExW(mKey, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  // Stores the text with its terminator, as programs usually do.
  void SetString(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    SetBytes(name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }

  // The value read, or "<none>".
  std::string Read(const std::wstring& name, const std::wstring& subKey = L"") {
    std::string value = "<none>";
    if (!ReadRegistryString(RegistryRoot::CurrentUser, subKey.empty() ? mSubKey : subKey, name, value)) {
      EXPECT_EQ(value, "<none>") << "touched on failure";
    }
    return value;
  }

  std::wstring mSubKey;
  HKEY mKey = nullptr;
};

TEST_F(RegistryTest, ReadsStringValues) {
  SetString(L"InstallDir", L"C:\\Program Files\\Morvane\\Studio");
  SetString(L"Empty", L"");
  EXPECT_EQ(Read(L"InstallDir"), "C:\\Program Files\\Morvane\\Studio");
  EXPECT_EQ(Read(L"Empty"), "");
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
  SetString(L"InstallDir", L"found");
  std::wstring upper = mSubKey;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_EQ(Read(L"INSTALLDIR", upper), "found");
}

TEST_F(RegistryTest, OnlyPlainStringsAreRead) {
  const DWORD number = 42;
  SetBytes(L"Build", REG_DWORD, &number, sizeof(number));
  SetString(L"Expand", L"%ProgramFiles%\\Studio", REG_EXPAND_SZ);
  const wchar_t multi[] = L"a\0b\0";
  SetBytes(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
  EXPECT_EQ(Read(L"Build"), "<none>");
  EXPECT_EQ(Read(L"Expand"), "<none>");
  EXPECT_EQ(Read(L"Multi"), "<none>");
  EXPECT_EQ(Read(L"Missing"), "<none>");
  EXPECT_EQ(Read(L"InstallDir", mSubKey + L"\\Missing"), "<none>");
}

// Written without a terminator, a string still reads whole.
TEST_F(RegistryTest, StringWithoutTerminator) {
  const std::wstring text = L"C:\\Studio";
  SetBytes(L"Raw", REG_SZ, text.data(), text.size() * sizeof(wchar_t));
  EXPECT_EQ(Read(L"Raw"), "C:\\Studio");
}

// The narrow buffer holds 2047 characters and the terminator; the wide one
// 4096 bytes with the terminator, which a terminator-less value must leave room for.
TEST_F(RegistryTest, ValuesMustFitTheBuffers) {
  const std::wstring longest(kRegistryNarrowBufferBytes - 1, L'a');
  SetString(L"Fits", longest);
  SetString(L"Long", longest + L"a");
  const std::wstring full(kRegistryWideBufferBytes / sizeof(wchar_t), L'b');
  SetBytes(L"FullWithoutTerminator", REG_SZ, full.data(), full.size() * sizeof(wchar_t));
  EXPECT_EQ(Read(L"Fits"), std::string(longest.begin(), longest.end()));
  EXPECT_EQ(Read(L"Long"), "<none>");
  EXPECT_EQ(Read(L"FullWithoutTerminator"), "<none>");
}

// Text is UTF-8 whatever the code page, so no character is lost; the limit
// counts UTF-8 bytes.
TEST_F(RegistryTest, TextIsUtf8) {
  SetString(L"Outside", L"C:\\\u4e0b\u8f7d");
  EXPECT_EQ(Read(L"Outside"), "C:\\\xe4\xb8\x8b\xe8\xbd\xbd");
  SetString(L"Dossier", L"C:\\Caf\u00e9");
  EXPECT_EQ(Read(L"Dossier"), "C:\\Caf\xc3\xa9");
  const std::wstring wideOnly((kRegistryNarrowBufferBytes - 1) / 2, L'\u00e9');
  SetString(L"TwoBytesEach", wideOnly);
  EXPECT_EQ(Read(L"TwoBytesEach").size(), wideOnly.size() * 2);
  SetString(L"OneTooMany", wideOnly + L"\u00e9");
  EXPECT_EQ(Read(L"OneTooMany"), "<none>");
}

}  // namespace

namespace {

using Morvane::Platform::ReadRegistryDword;
using Morvane::Platform::ReadRegistryValue;
using Morvane::Platform::RegistryValue;

// DWORDs for readers that take a number; every other type is told apart from a missing value.
TEST_F(RegistryTest, DwordsAndTheTypeOfEachValue) {
  const DWORD zero = 0;
  const DWORD largest = 0xFFFFFFFF;
  SetBytes(L"Off", REG_DWORD, &zero, sizeof(zero));
  SetBytes(L"Largest", REG_DWORD, &largest, sizeof(largest));
  const unsigned long long wide = 1;
  SetBytes(L"Qword", REG_QWORD, &wide, sizeof(wide));
  SetString(L"Text", L"1");

  uint32_t number = 7;
  EXPECT_TRUE(ReadRegistryDword(RegistryRoot::CurrentUser, mSubKey, L"Off", number));
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(ReadRegistryDword(RegistryRoot::CurrentUser, mSubKey, L"LARGEST", number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
  number = 7;
  for (const wchar_t* other : {L"Qword", L"Text", L"Missing"}) {
    EXPECT_FALSE(ReadRegistryDword(RegistryRoot::CurrentUser, mSubKey, other, number));
    EXPECT_EQ(number, 7u) << "touched on failure";
  }

  EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, mSubKey, L"Off").mType, RegistryValue::Type::Dword);
  const RegistryValue text = ReadRegistryValue(RegistryRoot::CurrentUser, mSubKey, L"Text");
  EXPECT_EQ(text.mType, RegistryValue::Type::String);
  EXPECT_EQ(text.mText, "1");
  EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, mSubKey, L"Qword").mType, RegistryValue::Type::Other);
  EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, mSubKey, L"Missing").mType, RegistryValue::Type::Missing);
  EXPECT_EQ(ReadRegistryValue(RegistryRoot::CurrentUser, mSubKey + L"\\Missing", L"Off").mType,
            RegistryValue::Type::Missing);
}

}  // namespace
