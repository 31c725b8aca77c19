/*
 * Checks that product keys compare by identifier first and by type second, as a std::map needs.
 */
#include "model/ProductKey.h"

#include <gtest/gtest.h>

#include <map>

using Morvane::UpdateManager::ProductKey;

TEST(ProductKeyTest, OrderedByIdentifierThenType) {
  const ProductKey aSoft("A", "soft"), aZz("A", "zz"), bA("B", "a");
  EXPECT_TRUE(aSoft < aZz);
  EXPECT_TRUE(aZz < bA);
  EXPECT_FALSE(bA < aSoft);
  EXPECT_FALSE(aSoft < aSoft);
  // Byte-wise: upper case sorts before lower case.
  EXPECT_TRUE(ProductKey("Z", "soft") < ProductKey("a", "soft"));
  EXPECT_EQ(aSoft, ProductKey("A", "soft"));
  EXPECT_NE(aSoft, aZz);

  // Inserted in descending order, so counting up from 1 shows that the map sorts by key.
  std::map<ProductKey, int> map{{bA, 3}, {aZz, 2}, {aSoft, 1}};
  int expected = 1;
  for (const auto& [key, value] : map) EXPECT_EQ(value, expected++);
}
