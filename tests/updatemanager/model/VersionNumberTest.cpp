/*
 * Checks that a version text becomes one 64-bit number whose order is the version order.
 */
#include "model/VersionNumber.h"

#include <gtest/gtest.h>

using Morvane::UpdateManager::VersionNumber;

TEST(VersionNumberTest, Table) {
  // Each piece fills 16 bits, the first one highest: 2901 is 0x0B55, the lowest group of the
  // second row. A piece of -1 wraps to 0xFFFF, but 65536 does not fit and makes the whole result
  // 0.
  const std::pair<const char*, uint64_t> table[] = {
      {"1.2", 0x0001000200000000ULL},
      {"2.9.2.2901", 0x0002000900020B55ULL},
      {"1.2.3.4", 0x0001000200030004ULL},
      {"1.2.3.4.5", 0x0001000200030004ULL},
      {"1.2.3.4.x", 0x0001000200030004ULL},  // pieces after the fourth are ignored
      {"0.0", 0},
      {"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFULL},
      {"-1.0", 0xFFFF000000000000ULL},
      {"+3.1", 0x0003000100000000ULL},
      {"1", 0},
      {"", 0},
      {"not_installed", 0},
      {"1..2", 0},
      {"1.", 0},
      {"1.x", 0},
      {"1.2a", 0},
      {" 1.2", 0},
      {"70000.1", 0},
      {"1.65536", 0},
  };
  for (const auto& [text, expected] : table) EXPECT_EQ(VersionNumber(text), expected) << '"' << text << '"';
}

TEST(VersionNumberTest, ComparesAsNumbers) {
  EXPECT_LT(VersionNumber("1.9"), VersionNumber("1.10"));
  EXPECT_LT(VersionNumber("2.0"), VersionNumber("2.0.0.1"));
  EXPECT_EQ(VersionNumber("2.0"), VersionNumber("2.0.0.0"));
}
