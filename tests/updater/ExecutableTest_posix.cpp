// The built updater as a black box without an X display (the X client of
// the framework on Linux).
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

using Arguments = std::vector<std::string>;

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct DisplayCase {
  const char* name;
  const char* environment;  // one change of the environment, as RunProgram takes it
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, ReportsOnStandardErrorAndExitsWithOneWithoutRelaunch) {
  struct stat st {};
  // Only the Unset case can reach a real display this way; the other two name their own and run
  // everywhere.
  if (std::string(GetParam().environment) == "DISPLAY" && stat("/tmp/.X11-unix/X0", &st) == 0)
    GTEST_SKIP() << "without DISPLAY the framework tries :0, and a server runs there";

  Morvane::Test::TempFolder folder;
  const Morvane::Test::FakeProgram product(folder / "product", 0);
  // The command line is complete and asks for a relaunch, so neither a usage error nor a missing
  // program can explain the result.
  const Arguments arguments{"--product-sku", "demo", "--server", "http://127.0.0.1:9", "--", product.Path(), "arg"};
  const ProgramRun run = RunProgram(UPDATER_EXECUTABLE, arguments, {GetParam().environment});

  EXPECT_EQ(run.mExitCode, 1);
  EXPECT_EQ(run.mErrors, "updater: no display is reachable, the update window cannot be shown\n");
  // A bad command line exits with 1 as well, but prints its usage text here; the empty output
  // tells the two apart.
  EXPECT_EQ(run.mOutput, "");
  EXPECT_FALSE(product.WasRun());
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"Unset", "DISPLAY"}, DisplayCase{"NoServer", "DISPLAY=:4321"},
                                           DisplayCase{"Malformed", "DISPLAY=not-a-display"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
