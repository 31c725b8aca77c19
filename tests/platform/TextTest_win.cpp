// The conversions between the program's narrow text and the Windows API.
#include "Text_win.h"

#include <windows.h>
#include <gtest/gtest.h>

using namespace Morvane::Platform;

namespace {

TEST(TextWinTest, NarrowTextThatIsUtf8IsUtf8) {
  EXPECT_EQ(NarrowToWide("Grüße 下载 😀"), L"Gr\u00fc\u00dfe \u4e0b\u8f7d \U0001F600");
  EXPECT_EQ(NarrowToWide("plain"), L"plain");
  EXPECT_EQ(NarrowToWide(""), L"");
}

// Text that is no valid UTF-8 comes from the system in the ANSI code page.
TEST(TextWinTest, NarrowTextThatIsNotUtf8IsAnsi) {
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252, have " << GetACP();
  EXPECT_EQ(NarrowToWide("C:\\T\xe9l\xe9"
                         "chargements"),
            L"C:\\T\u00e9l\u00e9chargements");
  EXPECT_EQ(NarrowToWide("caf\xc3\xa9"), L"caf\u00e9");
}

TEST(TextWinTest, AnsiConversionFillsTheBufferIncludingTheTerminator) {
  std::string out = "untouched";
  ASSERT_TRUE(WideToAnsi(std::wstring(259, L'x').c_str(), 260, out));
  EXPECT_EQ(out, std::string(259, 'x'));

  out = "untouched";
  EXPECT_FALSE(WideToAnsi(std::wstring(260, L'x').c_str(), 260, out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(out, "untouched");
}

// No best-fit replacements: a character without its exact equivalent fails.
TEST(TextWinTest, AnsiConversionRefusesCharactersOutsideTheCodePage) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "every character has a UTF-8 equivalent";
  std::string out = "untouched";
  EXPECT_FALSE(WideToAnsi(L"\u4e0b\u8f7d", 260, out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_FALSE(WideToAnsi(L"\u0100", 260, out));  // best fit would give 'A'
  EXPECT_EQ(out, "untouched");
}

}  // namespace
