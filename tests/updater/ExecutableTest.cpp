// The built updater as a black box: bad command lines, no display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "FakeProgram.h"
#include "TempFolder.h"

namespace {

struct UpdaterRun {
  int exitCode;
  std::string output;
};

UpdaterRun RunUpdater(const std::string& arguments) {
  const std::string command = std::string("'") + UPDATER_EXECUTABLE + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

const char* const kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Morvane/My Product.app\" myarg1 myarg2\n";

class BadCommandLineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadCommandLineTest, PrintsUsageAndExitsWithOne) {
  const UpdaterRun run = RunUpdater(GetParam());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, kUsage);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLineTest,
                         ::testing::Values("", "--product-sku ''", "--product-sku", "--product-sku p --server",
                                           "--product-sku p --affinity", "-- --product-sku p",
                                           "--server http://x --product-sku"));

struct DisplayCase {
  const char* name;
  const char* environment;  // prefix of the command line
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, ReportsOnStandardErrorAndExitsWithOneWithoutRelaunch) {
  struct stat st {};
  if (std::string(GetParam().environment).find("-u DISPLAY") != std::string::npos &&
      stat("/tmp/.X11-unix/X0", &st) == 0)
    GTEST_SKIP() << "without DISPLAY the framework tries :0, and a server runs there";

  Morvane::Test::TempFolder folder;
  const Morvane::Test::FakeProgram product(folder / "product", 0);
  const std::string command = std::string(GetParam().environment) + " '" + UPDATER_EXECUTABLE +
                              "' --product-sku demo --server http://127.0.0.1:9 -- '" + product.Path() +
                              "' arg >'" + (folder / "out") + "' 2>'" + (folder / "err") + "'";
  const int status = std::system(command.c_str());

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Morvane::Test::TempFolder::ReadFile(folder / "err"),
            "updater: no display is reachable, the update window cannot be shown\n");
  EXPECT_EQ(Morvane::Test::TempFolder::ReadFile(folder / "out"), "");
  EXPECT_FALSE(product.WasRun());
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"Unset", "env -u DISPLAY"},
                                           DisplayCase{"NoServer", "env DISPLAY=:4321"},
                                           DisplayCase{"Malformed", "env DISPLAY=not-a-display"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
