// The built updater as a black box: bad command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunningProgram.h"

using Morvane::Test::ProgramRun;
using Morvane::Test::RunProgram;

namespace {

// Compared with the output as a whole, so a change of a single space or line break in the
// updater's usage text fails every case below.
const char* const kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [--installed-version VERSION] "
    "[--ignore-rollout] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "       updater --prefetch [--no-delay] --product-sku SKU [--server URL] [--affinity AFFINITY] [--ignore-rollout]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Morvane/My Product.app\" myarg1 "
    "myarg2\n";

using Arguments = std::vector<std::string>;

class BadCommandLineTest : public ::testing::TestWithParam<Arguments> {};

TEST_P(BadCommandLineTest, PrintsUsageAndExitsWithOne) {
  const ProgramRun run = RunProgram(UPDATER_EXECUTABLE, GetParam(), {});
  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mOutput, kUsage);
}

// An empty SKU is refused just like a missing one, and an option at the very end has no value to
// take. In the case that starts with "--", the SKU comes after the separator and so counts as a
// relaunch argument, which leaves the run without a product.
INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLineTest,
                         ::testing::Values(Arguments{}, Arguments{"--product-sku", ""}, Arguments{"--product-sku"},
                                           Arguments{"--product-sku", "p", "--server"},
                                           Arguments{"--product-sku", "p", "--affinity"},
                                           Arguments{"--", "--product-sku", "p"},
                                           Arguments{"--server", "http://x", "--product-sku"}));

}  // namespace
