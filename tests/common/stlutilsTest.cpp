/*
 * Checks that join puts separators between elements only, keeps empty elements and rejects a
 * reversed range.
 */
#include "stlutils.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

TEST(JoinTest, JoinsWithSeparatorBetweenElementsOnly) {
  const std::vector<std::string> xyz = {"x", "y", "z"};
  EXPECT_EQ(stlutils::join(";", xyz.begin(), xyz.end()), "x;y;z");
  EXPECT_EQ(stlutils::join(";", xyz.begin(), xyz.begin() + 1), "x");
  EXPECT_EQ(stlutils::join(";", xyz.begin(), xyz.begin()), "");
  EXPECT_EQ(stlutils::join(", ", xyz.begin(), xyz.end()), "x, y, z");
  // Three elements give two separators, even where the outer elements are empty.
  const std::list<std::string> withEmpty = {"", "a", ""};
  EXPECT_EQ(stlutils::join("-", withEmpty.begin(), withEmpty.end()), "-a-");
}

TEST(JoinTest, ReversedRangeThrows) {
  const std::vector<std::string> xyz = {"x", "y", "z"};
  try {
    stlutils::join(";", xyz.end(), xyz.begin());
    // Reached only if join returned without throwing.
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "stlutils::join : end must be reachable from begin");
  }
}
