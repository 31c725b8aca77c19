// Outside texts in log lines: nothing that could start a line, drive a
// terminal or hide the rest survives, and long texts are cut.
#include "LogText.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CLog.h"
#include "LogCapture.h"

namespace {

// One case: the text, the byte limit passed with it and the exact result expected.
struct HostileText {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* mName;
  std::string mText;
  size_t mMaxBytes;
  std::string mLogged;
};

// GoogleTest finds this overload when it prints a parameter. Printing only the name keeps raw
// control bytes out of the test output.
void PrintTo(const HostileText& c, std::ostream* out) { *out << c.mName; }

class LogTextTest : public ::testing::TestWithParam<HostileText> {};

TEST_P(LogTextTest, EscapesAndBounds) {
  const HostileText& c = GetParam();
  const std::string logged = LogText(c.mText, c.mMaxBytes);
  EXPECT_EQ(logged, c.mLogged);
  for (const char ch : logged) {
    // Where char is signed, the bytes of a UTF-8 character are negative and would wrongly count as
    // below 0x20.
    const unsigned char byte = static_cast<unsigned char>(ch);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << static_cast<int>(byte);
  }
}

// The part after the line break imitates a complete log row, which would pass for a genuine entry
// if the break were written as it is.
const std::string kForgedLine = "2.0\n| 125       | T4711  | install     | notice  | Install ok for installer x";

// The limit applies to the escaped text, and the note gives the size of the original. Three
// two-byte characters with limit 5 keep two, since the third would end at byte 6. "abcd\n" has 5
// bytes, but its escape takes two, making 6, so the cut falls before it. The Nul case passes its
// length of 12 because a plain literal would end at the zero byte, and the C1 literal is split so
// that "31" isn't read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogTextTest,
    ::testing::Values(HostileText{"Plain", "Setup 1.2.exe", kLogTextMaxBytes, "Setup 1.2.exe"},
                      HostileText{"Utf8Kept", "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\Downloads",
                                  kLogTextMaxBytes, "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\Downloads"},
                      HostileText{"ForgedLine", kForgedLine, kLogTextMaxBytes,
                                  "2.0\\n| 125       | T4711  | install     | notice  | Install ok for installer x"},
                      HostileText{"CarriageReturnAndTab", "a\rb\tc", kLogTextMaxBytes, "a\\rb\\tc"},
                      HostileText{"TerminalEscape", "\x1b[2J\x1b]0;owned\x07", kLogTextMaxBytes,
                                  "\\x1b[2J\\x1b]0;owned\\x07"},
                      HostileText{"Nul", std::string("before\0after", 12), kLogTextMaxBytes, "before\\x00after"},
                      HostileText{"Delete", "a\x7F", kLogTextMaxBytes, "a\\x7f"},
                      HostileText{"C1ControlCsi",
                                  "\xC2\x9B"
                                  "31m",
                                  kLogTextMaxBytes, "\\u009b31m"},
                      HostileText{"NextLine", "a\xC2\x85z", kLogTextMaxBytes, "a\\u0085z"},
                      HostileText{"LineSeparator", "a\xE2\x80\xA8z", kLogTextMaxBytes, "a\\u2028z"},
                      HostileText{"NotUtf8", "caf\xE9 \xC0\xAF", kLogTextMaxBytes, "caf\\xe9 \\xc0\\xaf"},
                      HostileText{"TruncatedSequence", "ab\xE2\x80", kLogTextMaxBytes, "ab\\xe2\\x80"},
                      HostileText{"VeryLong", std::string(100000, 'x'), 16, "xxxxxxxxxxxxxxxx...(100000 bytes)"},
                      HostileText{"CutAtACharacter", "\xD0\x98\xD0\x98\xD0\x98", 5, "\xD0\x98\xD0\x98...(6 bytes)"},
                      HostileText{"CutBeforeAnEscape", "abcd\n", 5, "abcd...(5 bytes)"},
                      HostileText{"Empty", "", kLogTextMaxBytes, ""}),
    [](const auto& info) { return std::string(info.param.mName); });

// Through the logger: one call gives exactly one line, whatever the text.
TEST(LogTextLineTest, ForgedLineStaysInItsLine) {
  // Must exist before the call to Log, whose line it collects.
  Morvane::Test::LogCapture log;
  CLog::Instance()->Log("install", CLog::Error, "Release ", LogText(kForgedLine), " refused");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // A single line break that is also the last character shows that the text added no line of its
  // own.
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\n'), 1) << lines[0];
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_NE(lines[0].find("Release 2.0\\n| 125"), std::string::npos) << lines[0];
}

}  // namespace
