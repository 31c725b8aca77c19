/*
 * Feeds JSON texts to ParseJson and inspects the tree it builds. An object keeps its member names
 * in mNames and the values at the same positions in mElements; an array uses mElements, while
 * numbers and strings carry their text in mText. Refused texts are named parameter cases, each
 * parsed into a marked value to show that failure changes nothing.
 */
#include "SimpleJson.h"

#include <gtest/gtest.h>

using Morvane::Platform::JsonValue;
using Morvane::Platform::ParseJson;

namespace {

TEST(SimpleJsonTest, ReadsNestedDocumentInOrder) {
  JsonValue doc;
  ASSERT_TRUE(
      ParseJson(" {\"b\": [1, -2.5e+3, true, null], \"a\": {\"s\": \"x\\\"\\n\\u00e9\\ud83d\\ude00\"}} \n", doc));
  ASSERT_EQ(doc.mKind, JsonValue::Kind::Object);
  ASSERT_EQ(doc.mNames, (std::vector<std::string>{"b", "a"}));
  const JsonValue& array = doc.mElements[0];
  ASSERT_EQ(array.mKind, JsonValue::Kind::Array);
  ASSERT_EQ(array.mElements.size(), 4u);
  EXPECT_EQ(array.mElements[0].mText, "1");
  EXPECT_EQ(array.mElements[1].mKind, JsonValue::Kind::Number);
  // A number keeps its spelling from the document, so no precision is lost in a conversion.
  EXPECT_EQ(array.mElements[1].mText, "-2.5e+3");
  EXPECT_EQ(array.mElements[2].mKind, JsonValue::Kind::Boolean);
  EXPECT_EQ(array.mElements[3].mKind, JsonValue::Kind::Null);
  const JsonValue& s = doc.mElements[1].mElements[0];
  EXPECT_EQ(s.mKind, JsonValue::Kind::String);
  // The surrogate pair becomes one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes
  // in UTF-8.
  EXPECT_EQ(s.mText, "x\"\n\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(SimpleJsonTest, KeepsDuplicateNamesAndEmptyContainers) {
  JsonValue doc;
  ASSERT_TRUE(ParseJson("{\"k\":{},\"k\":[],\"\":\"\"}", doc));
  // Both "k" entries stay, in document order; choosing between duplicates is left to the reader of
  // the tree.
  EXPECT_EQ(doc.mNames, (std::vector<std::string>{"k", "k", ""}));
  EXPECT_EQ(doc.mElements[0].mKind, JsonValue::Kind::Object);
  EXPECT_EQ(doc.mElements[1].mKind, JsonValue::Kind::Array);
}

struct BadDocument {
  const char* mName;
  // A std::string and not a const char*, since the NulInside text has a zero byte in the middle
  // and needs its explicit length of 7.
  std::string mText;
};

class SimpleJsonRejectTest : public ::testing::TestWithParam<BadDocument> {};

TEST_P(SimpleJsonRejectTest, FailsAndLeavesValueUntouched) {
  JsonValue value;
  value.mText = "before";
  EXPECT_FALSE(ParseJson(GetParam().mText, value));
  EXPECT_EQ(value.mText, "before");
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Documents, SimpleJsonRejectTest,
    ::testing::Values(BadDocument{"Empty", ""}, BadDocument{"OnlySpace", "  \n"},
                      BadDocument{"TrailingComma", "{\"a\":1,}"}, BadDocument{"UnquotedName", "{a:1}"},
                      BadDocument{"MissingColon", "{\"a\" 1}"}, BadDocument{"Unterminated", "{\"a\":\"x"},
                      BadDocument{"TrailingGarbage", "{} x"}, BadDocument{"TwoValues", "1 2"},
                      BadDocument{"ControlCharacter", "\"a\tb\""}, BadDocument{"BadEscape", "\"\\x\""},
                      BadDocument{"ShortUnicode", "\"\\u12\""}, BadDocument{"LoneLowSurrogate", "\"\\udc00\""},
                      BadDocument{"HighSurrogateAlone", "\"\\ud800x\""}, BadDocument{"LeadingZero", "01"},
                      BadDocument{"BareMinus", "-"}, BadDocument{"DotWithoutDigits", "1."},
                      BadDocument{"Misspelt", "tru"}, BadDocument{"SingleQuotes", "'a'"},
                      BadDocument{"NulInside", std::string("[1,\0 2]", 7)},
                      BadDocument{"TooDeep", std::string(65, '[') + std::string(65, ']')}),
    [](const auto& info) { return std::string(info.param.mName); });

// The accepted side of the depth limit; TooDeep above, with 65 brackets, is the first refused
// depth.
TEST(SimpleJsonTest, SixtyFourLevelsAreAccepted) {
  JsonValue value;
  EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']'), value));
}

}  // namespace
