// FinishRun as the updater's last step, in a forked child that becomes the
// product (the child's exit code is the product's).
#include "Relaunch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakeProgram.h"
#include "RelaunchStates.h"
#include "TempFolder.h"

using namespace Morvane::Updater;
using Morvane::Test::FakeProgram;
using Morvane::Test::TempFolder;

namespace {

// Runs FinishRun in a forked child, as the updater's last step, and returns its exit code.
int FinishRunInChild(const RelaunchState& state) {
  const pid_t pid = fork();
  if (pid == 0) _exit(FinishRun(state));
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RelaunchTest, SuccessfulUpdateStartsProductWithItsOwnArguments) {
  TempFolder folder;
  FakeProgram product(folder / "My Product", 0);
  const RelaunchState state =
      StateFor({"--product-sku", "p", "--", product.Path(), "a b", "", "back\\slash", "say \"hi\""}, true, true);
  EXPECT_EQ(FinishRunInChild(state), 0);
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "", "back\\slash", "say \"hi\""}));
}

TEST(RelaunchTest, FailedUpdateStartsProductWithDisableFlag) {
  TempFolder folder;
  FakeProgram product(folder / "prog", 4);
  const RelaunchState state = StateFor({"--product-sku", "p", "--", product.Path(), "x"}, true, false);
  EXPECT_EQ(FinishRunInChild(state), 4);  // the child became the product
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"x", "--disable-auto-update"}));
}

// Arguments that a naive quoting mangles: a trailing backslash escaping the
// closing quote (which glued the flag to the argument), quotes of their own.
class FailedUpdateRelaunchTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FailedUpdateRelaunchTest, ProductGetsItsArgumentsAndTheFlagApart) {
  TempFolder folder;
  FakeProgram product(folder / "prog", 0);
  std::vector<std::string> commandLine{"--product-sku", "p", "--", product.Path()};
  commandLine.insert(commandLine.end(), GetParam().begin(), GetParam().end());
  std::vector<std::string> expected = GetParam();
  expected.push_back("--disable-auto-update");

  EXPECT_EQ(FinishRunInChild(StateFor(commandLine, true, false)), 0);
  EXPECT_EQ(product.RecordedArguments(), expected);
}

INSTANTIATE_TEST_SUITE_P(Arguments, FailedUpdateRelaunchTest,
                         ::testing::Values(std::vector<std::string>{"--profile", R"(C:\Users\me\)"},
                                           std::vector<std::string>{R"(C:\Program Files\)"},
                                           std::vector<std::string>{R"(say "hi")", R"("quoted")", ""},
                                           std::vector<std::string>{R"(a\\"b)", R"(\")", R"(end\\)"}));

// Without "--" there is nothing to restart: the flag is not made a program.
TEST(RelaunchTest, FailedUpdateWithoutSeparatorStartsNothing) {
  const RelaunchState state = StateFor({"--product-sku", "p"}, true, false);
  EXPECT_TRUE(state.mArguments.empty());
  EXPECT_EQ(FinishRunInChild(state), 0);
}

TEST(RelaunchTest, NoRelaunchWithoutSeparatorOrDecision) {
  TempFolder folder;
  FakeProgram product(folder / "prog", 0);
  EXPECT_EQ(FinishRunInChild(StateFor({"--product-sku", "p"}, true, true)), 0);
  EXPECT_EQ(FinishRunInChild(StateFor({"--product-sku", "p", "--", product.Path()}, false, false)), 0);
  EXPECT_FALSE(product.WasRun());
}

TEST(RelaunchTest, FailedStartExitsWithOne) {
  TempFolder folder;
  EXPECT_EQ(FinishRunInChild(StateFor({"--product-sku", "p", "--", folder / "missing"}, true, true)), 1);
}

}  // namespace
