/*
 * Sets a variable, reads it back through std::getenv, then removes it, so the wrapper and the C
 * library must see the same environment.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Morvane::Platform::SetEnvironmentValue;
using Morvane::Platform::UnsetEnvironmentValue;

namespace {

TEST(EnvironmentTest, SetThenUnsetIsSeenByGetenv) {
  const std::string name = "UPDATER_ENVIRONMENT_TEST";
  ASSERT_TRUE(SetEnvironmentValue(name, "one two"));
  ASSERT_NE(std::getenv(name.c_str()), nullptr);
  EXPECT_STREQ(std::getenv(name.c_str()), "one two");
  ASSERT_TRUE(UnsetEnvironmentValue(name));
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  // Removing a name that is already gone still counts as success.
  EXPECT_TRUE(UnsetEnvironmentValue(name));
}

}  // namespace
