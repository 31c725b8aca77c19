/*
 * Checks the conversions between UTF-8 and wide text in both directions. Valid texts must decode
 * to the expected units and encode back to the same bytes, while malformed input must turn into
 * U+FFFD without swallowing the valid letters around it. The expectations are given as code
 * points, so the same tables serve 16-bit and 32-bit wchar_t.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

using Morvane::Platform::AppendUtf8;
using Morvane::Platform::Utf8ToWide;
using Morvane::Platform::WideToUtf8;

namespace {

// Wide text from code points, whatever the size of wchar_t.
std::wstring Wide(const std::u32string& codePoints) {
  // Goes through Utf8ToWide itself, so the malformed cases rely on valid text decoding correctly,
  // which the round-trip test checks without this helper.
  std::string utf8;
  for (char32_t c : codePoints) AppendUtf8(utf8, c);
  return Utf8ToWide(utf8);
}

struct RoundTrip {
  const char* mName;
  std::string mUtf8;
  std::u32string mCodePoints;
};

class Utf8RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8RoundTripTest, DecodesAndEncodesBack) {
  const RoundTrip& c = GetParam();
  const std::wstring wide = Utf8ToWide(c.mUtf8);
  std::wstring expected;
  for (char32_t cp : c.mCodePoints) {
    // A 16-bit wchar_t needs a surrogate pair here. For 0x1F600 the rest is 0xF600: its upper bits
    // give 0xD800 + 0x3D = 0xD83D, its lower ten 0xDC00 + 0x200 = 0xDE00.
    if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
      expected += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      expected += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      expected += static_cast<wchar_t>(cp);
    }
  }
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(WideToUtf8(wide), c.mUtf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8RoundTripTest,
                         ::testing::Values(RoundTrip{"Empty", "", U""},
                                           RoundTrip{"Ascii", "Program Files", U"Program Files"},
                                           RoundTrip{"TwoBytes", "\xC3\xA9", {0xE9}},
                                           RoundTrip{"ThreeBytes", "\xE2\x82\xAC", {0x20AC}},
                                           RoundTrip{"FourBytes", "\xF0\x9F\x98\x80", {0x1F600}},
                                           RoundTrip{"Highest", "\xF4\x8F\xBF\xBF", {0x10FFFF}}),
                         [](const auto& info) { return std::string(info.param.mName); });

struct Malformed {
  const char* mName;
  std::string mUtf8;
  std::u32string mCodePoints;
};

class Utf8MalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(Utf8MalformedTest, BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide(GetParam().mUtf8), Wide(GetParam().mCodePoints));
}

// The number of replacements is part of the contract: the two bytes of a sequence cut off by the
// end give one each, but a complete encoded surrogate of three bytes gives a single one.
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8MalformedTest,
                         ::testing::Values(Malformed{"LoneContinuation", "a\x80z", {'a', 0xFFFD, 'z'}},
                                           Malformed{"TruncatedAtEnd", "a\xE2\x82", {'a', 0xFFFD, 0xFFFD}},
                                           Malformed{"Overlong", "\xC0\xAFz", {0xFFFD, 'z'}},
                                           Malformed{"EncodedSurrogate", "\xED\xA0\x80z", {0xFFFD, 'z'}},
                                           Malformed{"BeyondUnicode", "\xF4\x90\x80\x80z", {0xFFFD, 'z'}},
                                           Malformed{"InvalidLead", "\xFFx", {0xFFFD, 'x'}}),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST(Utf8Test, UnpairedSurrogateInWideTextBecomesReplacement) {
  std::wstring text = L"a";
  // A high surrogate must be followed by a low one; 'b' is none, so it has to survive as a letter
  // of its own.
  text += static_cast<wchar_t>(0xD800);
  text += L"b";
  EXPECT_EQ(WideToUtf8(text),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
