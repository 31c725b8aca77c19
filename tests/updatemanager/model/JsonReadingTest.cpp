/*
 * Feeds JSON text through ReadJson and checks the resulting tree, the nesting limit and the error
 * texts. Small helpers build nested arrays and wrap a string in a stream, so the tests deal in
 * plain strings.
 */
#include "model/JsonReading.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser/error.hpp>
#include <sstream>

using boost::property_tree::ptree;
using boost::property_tree::json_parser::json_parser_error;
using Morvane::UpdateManager::kMaxJsonDepth;
using Morvane::UpdateManager::ReadJson;

namespace {

std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

ptree Read(const std::string& text) {
  std::istringstream in(text);
  ptree tree;
  ReadJson(in, tree, "test.json");
  return tree;
}

TEST(JsonReadingTest, ReadsLikeThePropertyTreeReader) {
  const ptree tree = Read(R"({"version": "1.2", "list": [1, {"a": true}], "empty": {}})");
  EXPECT_EQ(tree.get<std::string>("version"), "1.2");
  EXPECT_EQ(tree.get_child("list").size(), 2u);
  EXPECT_EQ(tree.get_child("list").back().second.get<std::string>("a"), "true");
}

TEST(JsonReadingTest, AcceptsNestingUpToTheLimit) {
  EXPECT_NO_THROW(Read(Nested(kMaxJsonDepth)));
  // The outer object uses one level and the arrays the other kMaxJsonDepth - 1, so this text sits
  // exactly on the limit.
  EXPECT_NO_THROW(Read("{\"a\": " + Nested(kMaxJsonDepth - 1) + "}"));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_NO_THROW(Read("{\"a\": \"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}"));
}

// The number in parentheses is the line where reading stopped: two line breaks precede the arrays
// in the second case, hence test.json(3). In the third, 512 arrays alone would pass, but the
// object around them counts as well.
TEST(JsonReadingTest, RejectsDeeperNestingAndSyntaxErrorsNamingTheFile) {
  const struct {
    const char* mName;
    std::string mText;
    std::string mError;
  } cases[] = {
      {"one level too deep", Nested(kMaxJsonDepth + 1), "test.json(1): nesting deeper than 512 levels"},
      {"far too deep", "{\n\"a\":\n" + Nested(1000000), "test.json(3): nesting deeper than 512 levels"},
      {"objects count too", "{\"a\":" + Nested(kMaxJsonDepth, "{}") + "}", "test.json(1): nesting deeper"},
      {"syntax", "{\n\"a\": 1,\n}", "test.json(3): "},
      {"empty", "", "test.json(1): "},
  };
  for (const auto& c : cases) {
    try {
      Read(c.mText);
      ADD_FAILURE() << c.mName << ": no error";
    } catch (const json_parser_error& e) {
      // rfind from position 0 tests for a prefix, so mError may leave out the parser's own
      // wording.
      EXPECT_EQ(std::string(e.what()).rfind(c.mError, 0), 0u) << c.mName << ": " << e.what();
    }
  }
}

}  // namespace
