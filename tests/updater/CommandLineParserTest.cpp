/*
 * Feeds argument lists to ParseArguments and checks the options, the relaunch list and the success
 * flag it hands back, then checks quoting and the usage text on their own. Each parser suite is a
 * case struct, an empty parameterized fixture and a table of rows, and each row starts with fresh
 * options. The tables share a few rules: an option takes the next argument as its value whatever
 * it looks like, and "--" ends the updater's own options.
 */
#include "CommandLineParser.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Morvane::Updater;

namespace {

// The expected fields hold for failed parses too, since options read before the failure stay set.
// The prefetch flag comes last and has a default, so rows that don't concern it can leave it out.
struct ParseCase {
  std::vector<std::string> arguments;
  bool ok;
  std::string sku, server, affinity;
  std::vector<std::string> relaunch;
  bool prefetch = false;
};

class ParseArgumentsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArgumentsTest, Parses) {
  const ParseCase& c = GetParam();
  CommandLineOptions options;
  std::vector<std::string> relaunch;
  // Not an ASSERT: the checks below must also run when parsing is expected to fail. For
  // "--product-sku p --server" the result is false, yet the SKU is "p".
  EXPECT_EQ(ParseArguments(c.arguments, options, relaunch), c.ok);
  EXPECT_EQ(options.mProductSku, c.sku);
  EXPECT_EQ(options.mServer, c.server);
  EXPECT_EQ(options.mAffinity, c.affinity);
  EXPECT_EQ(relaunch, c.relaunch);
  EXPECT_EQ(options.mPrefetch, c.prefetch);
}

// Parsing fails without a non-empty SKU or when an option lacks its value. A repeated option keeps
// its last value, so A then B gives B. Unknown arguments are skipped, and names are
// case-sensitive: "--SERVER s" leaves the server empty. Relaunch arguments are collected even when
// the SKU is missing. The number in a test name is the row's index from 0, not a source line:
// Line5 is the row where "--server" takes "--affinity" as its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArgumentsTest,
    ::testing::Values(
        ParseCase{{"--product-sku", "p1", "--server", "http://s", "--affinity", "staging", "--",
                   "C:\\Apps\\My Product.exe", "a b"},
                  true,
                  "p1",
                  "http://s",
                  "staging",
                  {"\"C:\\Apps\\My Product.exe\"", "\"a b\""}},
        ParseCase{{}, false, "", "", "", {}}, ParseCase{{"--product-sku", ""}, false, "", "", "", {}},
        ParseCase{{"--product-sku"}, false, "", "", "", {}},
        ParseCase{{"--product-sku", "p", "--server"}, false, "p", "", "", {}},
        ParseCase{{"--product-sku", "p", "--server", "--affinity"}, true, "p", "--affinity", "", {}},
        ParseCase{{"--product-sku", "A", "--product-sku", "B"}, true, "B", "", "", {}},
        ParseCase{{"--disable-auto-update", "-x", "--product-sku", "p", "--SERVER", "s"}, true, "p", "", "", {}},
        ParseCase{{"--", "--product-sku", "p"}, false, "", "", "", {"\"--product-sku\"", "\"p\""}},
        ParseCase{{"--product-sku", "p", "--", "\"quoted\"", "\"open", "", "--"},
                  true,
                  "p",
                  "",
                  "",
                  {R"("\"quoted\"")", R"("\"open")", "\"\"", "\"--\""}},
        ParseCase{{"--product-sku", "p", "--", "prod", "--profile", R"(C:\Users\me\)", R"(say "hi")"},
                  true,
                  "p",
                  "",
                  "",
                  {"\"prod\"", "\"--profile\"", R"("C:\Users\me\\")", R"("say \"hi\"")"}},
        ParseCase{{"--prefetch", "--product-sku", "p", "--server", "s"}, true, "p", "s", "", {}, true},
        // A value that reads "--prefetch" is a value; after "--" it is the product's.
        ParseCase{{"--affinity", "--prefetch", "--product-sku", "p"}, true, "p", "", "--prefetch", {}, false},
        ParseCase{{"--product-sku", "p", "--", "--prefetch"}, true, "p", "", "", {"\"--prefetch\""}, false},
        ParseCase{{"--prefetch"}, false, "", "", "", {}, true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return "Line" + std::to_string(info.index); });

// An empty installedVersion is the expected result both when the option is absent and when its
// value is missing; ok tells the two apart.
struct InstalledVersionCase {
  std::vector<std::string> arguments;
  bool ok;
  std::string installedVersion;
};

class InstalledVersionArgumentTest : public ::testing::TestWithParam<InstalledVersionCase> {};

// The product's own version; only before "--" is it the updater's.
TEST_P(InstalledVersionArgumentTest, Parses) {
  const InstalledVersionCase& c = GetParam();
  CommandLineOptions options;
  std::vector<std::string> relaunch;
  EXPECT_EQ(ParseArguments(c.arguments, options, relaunch), c.ok);
  EXPECT_EQ(options.mInstalledVersion, c.installedVersion);
}

// The third row has a valid SKU and still fails, because the option at the end has no value. In
// the last row the option follows "--", so parsing succeeds and the version stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledVersionArgumentTest,
    ::testing::Values(InstalledVersionCase{{"--product-sku", "p", "--installed-version", "2.0.1"}, true, "2.0.1"},
                      InstalledVersionCase{{"--product-sku", "p"}, true, ""},
                      InstalledVersionCase{{"--product-sku", "p", "--installed-version"}, false, ""},
                      InstalledVersionCase{{"--product-sku", "p", "--", "--installed-version", "9.0"}, true, ""}),
    [](const ::testing::TestParamInfo<InstalledVersionCase>& info) { return "Line" + std::to_string(info.index); });

// Has no ok field, because each row carries a SKU and has to parse.
struct NoDelayCase {
  std::vector<std::string> arguments;
  bool noDelay;
};

class NoDelayArgumentTest : public ::testing::TestWithParam<NoDelayCase> {};

// The prefetch's wait is left out only when asked before "--".
TEST_P(NoDelayArgumentTest, Parses) {
  const NoDelayCase& c = GetParam();
  CommandLineOptions options;
  std::vector<std::string> relaunch;
  EXPECT_TRUE(ParseArguments(c.arguments, options, relaunch));
  EXPECT_EQ(options.mNoDelay, c.noDelay);
}

// The flag may stand before or after "--prefetch". Following "--affinity" it is taken as that
// option's value, so it doesn't switch the wait off.
INSTANTIATE_TEST_SUITE_P(Cases, NoDelayArgumentTest,
                         ::testing::Values(NoDelayCase{{"--prefetch", "--no-delay", "--product-sku", "p"}, true},
                                           NoDelayCase{{"--prefetch", "--product-sku", "p"}, false},
                                           NoDelayCase{{"--product-sku", "p", "--no-delay", "--prefetch"}, true},
                                           NoDelayCase{{"--affinity", "--no-delay", "--product-sku", "p"}, false},
                                           NoDelayCase{{"--product-sku", "p", "--", "--no-delay"}, false}),
                         [](const ::testing::TestParamInfo<NoDelayCase>& info) {
                           return "Line" + std::to_string(info.index);
                         });
// As with the no-delay cases, a row here is expected to parse, so just the flag's value is listed.
struct IgnoreRolloutCase {
  std::vector<std::string> arguments;
  bool ignoreRollout;
};

class IgnoreRolloutArgumentTest : public ::testing::TestWithParam<IgnoreRolloutCase> {};

// A flag of both modes; after "--" it is the product's.
TEST_P(IgnoreRolloutArgumentTest, Parses) {
  const IgnoreRolloutCase& c = GetParam();
  CommandLineOptions options;
  std::vector<std::string> relaunch;
  EXPECT_TRUE(ParseArguments(c.arguments, options, relaunch));
  EXPECT_EQ(options.mIgnoreRollout, c.ignoreRollout);
}

// The first row sets the flag without "--prefetch" and the second with it. As the value of
// "--affinity" the same text sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoreRolloutArgumentTest,
    ::testing::Values(IgnoreRolloutCase{{"--product-sku", "p", "--ignore-rollout"}, true},
                      IgnoreRolloutCase{{"--prefetch", "--ignore-rollout", "--product-sku", "p"}, true},
                      IgnoreRolloutCase{{"--product-sku", "p"}, false},
                      IgnoreRolloutCase{{"--product-sku", "p", "--", "--ignore-rollout"}, false},
                      IgnoreRolloutCase{{"--affinity", "--ignore-rollout", "--product-sku", "p"}, false}),
    [](const ::testing::TestParamInfo<IgnoreRolloutCase>& info) { return "Line" + std::to_string(info.index); });

// Every argument is wrapped in quotes; quotes that belong to the argument are
// escaped, and so are the backslashes that would escape the closing quote.
TEST(QuoteRelaunchArgumentTest, Rules) {
  EXPECT_EQ(QuoteRelaunchArgument("prog"), "\"prog\"");
  EXPECT_EQ(QuoteRelaunchArgument("\"done\""), R"("\"done\"")");
  EXPECT_EQ(QuoteRelaunchArgument("\"open"), R"("\"open")");
  EXPECT_EQ(QuoteRelaunchArgument("close\""), R"("close\"")");
  EXPECT_EQ(QuoteRelaunchArgument(""), "\"\"");
  EXPECT_EQ(QuoteRelaunchArgument("\""), R"("\"")");
  EXPECT_EQ(QuoteRelaunchArgument(R"(C:\Users\me\)"), R"("C:\Users\me\\")");
  EXPECT_EQ(QuoteRelaunchArgument(R"(C:\Apps\My Product.exe)"), R"("C:\Apps\My Product.exe")");
}

// Both forms, the update and the background download, then an example.
TEST(PrintUsageTest, ThreeExactLines) {
  // Writing to a stream passed in lets the test capture the text. The comparison is exact, so a
  // new option or a changed space in the usage text has to be repeated here.
  std::ostringstream out;
  PrintUsage(out);
  EXPECT_EQ(
      out.str(),
      "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [--installed-version VERSION] "
      "[--ignore-rollout] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
      "       updater --prefetch [--no-delay] --product-sku SKU [--server URL] [--affinity AFFINITY] "
      "[--ignore-rollout]\n"
      "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Morvane/My Product.app\" myarg1 "
      "myarg2\n");
}

}  // namespace
