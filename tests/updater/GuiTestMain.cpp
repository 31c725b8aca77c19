// Test program entry: the framework's message manager lives for all tests.
#include <gtest/gtest.h>

#include "ImageProbe.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Morvane::Test::JuceEnvironment);
  return RUN_ALL_TESTS();
}
