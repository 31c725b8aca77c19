/*
 * Checks the relaunch list after a failed update, where parsed arguments stand in quotes and the
 * added flag does not, and how RelaunchProgram takes the program from the first entry.
 */
#include "Relaunch.h"

#include <gtest/gtest.h>

#include "RelaunchStates.h"

using namespace Morvane::Updater;

namespace {

TEST(RelaunchTest, FailedUpdateAppendsDisableFlagUnquoted) {
  const RelaunchState state = StateFor({"--product-sku", "p", "--", "prog", "x"}, true, false);
  EXPECT_EQ(state.mArguments, (std::vector<std::string>{"\"prog\"", "\"x\"", "--disable-auto-update"}));
  EXPECT_TRUE(state.mRequested);
}

TEST(RelaunchTest, ProgramPathLosesOneQuoteOnEachSide) {
  EXPECT_EQ(RelaunchProgram({"\"C:\\Apps\\My Product.exe\"", "\"a b\""}), "C:\\Apps\\My Product.exe");
  EXPECT_EQ(RelaunchProgram({"plain"}), "plain");
  EXPECT_EQ(RelaunchProgram({}), "");
}

}  // namespace
