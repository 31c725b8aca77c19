// The built updater as a black box: bad command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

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

}  // namespace
