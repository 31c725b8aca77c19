// Test program entry: the framework's message manager lives for all tests.
#include <gtest/gtest.h>

#include "ImageProbe.h"

int main(int argc, char** argv) {
  // With an application factory set, the framework starts as it does in the
  // updater (its own X error handlers among others), which top-level windows
  // need; no application is created.
  juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Morvane::Test::JuceEnvironment);
  return RUN_ALL_TESTS();
}
