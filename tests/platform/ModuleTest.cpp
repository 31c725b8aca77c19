/*
 * Checks the running module's path and the ids of two threads alive together.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Morvane::Platform;

TEST(ModuleTest, ModulePathNamesThisTestProgram) {
  const std::string path = GetModuleFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

TEST(ModuleTest, ThreadIdsDifferBetweenThreads) {
  const uint32_t mine = GetCurrentThreadId();
  // Starts equal to mine, so a thread that stored nothing would fail the comparison.
  uint32_t other = mine;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, GetCurrentThreadId());
}
