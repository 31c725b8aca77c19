#include "CopyableAtomic.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A copy starts with the source's value and then lives on its own.
TEST(CopyableAtomicTest, CopiesTheValueNotTheObject) {
  CopyableAtomic<uint32_t> source{7};
  CopyableAtomic<uint32_t> constructed(source);
  CopyableAtomic<uint32_t> assigned{1};
  assigned = source;
  EXPECT_EQ(constructed.load(), 7u);
  EXPECT_EQ(assigned.load(), 7u);
  source = 9u;
  EXPECT_EQ(static_cast<uint32_t>(source), 9u);
  EXPECT_EQ(constructed.load(), 7u);
  EXPECT_EQ(assigned.load(), 7u);
  CopyableAtomic<double> progress{-1.0};
  CopyableAtomic<double> copy = progress;
  progress.store(0.5);
  EXPECT_EQ(copy.load(), -1.0);
  EXPECT_EQ(progress.load(), 0.5);
}

}  // namespace
