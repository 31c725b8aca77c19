// The built updater as a black box: bad command lines, no display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "FakeProgram.h"
#include "RunningProgram.h"
#include "TempFolder.h"

using Morvane::Test::ProgramRun;
using Morvane::Test::RunProgram;

namespace {

const char* const kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Morvane/My Product.app\" myarg1 myarg2\n";

using Arguments = std::vector<std::string>;

class BadCommandLineTest : public ::testing::TestWithParam<Arguments> {};

TEST_P(BadCommandLineTest, PrintsUsageAndExitsWithOne) {
  const ProgramRun run = RunProgram(UPDATER_EXECUTABLE, GetParam(), {});
  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mOutput, kUsage);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLineTest,
                         ::testing::Values(Arguments{}, Arguments{"--product-sku", ""}, Arguments{"--product-sku"},
                                           Arguments{"--product-sku", "p", "--server"},
                                           Arguments{"--product-sku", "p", "--affinity"},
                                           Arguments{"--", "--product-sku", "p"},
                                           Arguments{"--server", "http://x", "--product-sku"}));

struct DisplayCase {
  const char* name;
  const char* environment;  // one change of the environment, as RunProgram takes it
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, ReportsOnStandardErrorAndExitsWithOneWithoutRelaunch) {
  struct stat st {};
  if (std::string(GetParam().environment) == "DISPLAY" && stat("/tmp/.X11-unix/X0", &st) == 0)
    GTEST_SKIP() << "without DISPLAY the framework tries :0, and a server runs there";

  Morvane::Test::TempFolder folder;
  const Morvane::Test::FakeProgram product(folder / "product", 0);
  const Arguments arguments{"--product-sku", "demo", "--server", "http://127.0.0.1:9", "--", product.Path(), "arg"};
  const ProgramRun run = RunProgram(UPDATER_EXECUTABLE, arguments, {GetParam().environment});

  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mErrors, "updater: no display is reachable, the update window cannot be shown\n");
  EXPECT_EQ(run.mOutput, "");
  EXPECT_FALSE(product.WasRun());
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"Unset", "DISPLAY"}, DisplayCase{"NoServer", "DISPLAY=:4321"},
                                           DisplayCase{"Malformed", "DISPLAY=not-a-display"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
