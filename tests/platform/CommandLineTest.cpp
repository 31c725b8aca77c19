#include "platform/CommandLine.h"

#include <gtest/gtest.h>

using Morvane::Platform::JoinArguments;
using Morvane::Platform::SplitCommandLine;

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> expected;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsWindowsRules) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

// The documented examples of the Windows argument rules, plus the program name's own rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"p \"abc\" d e", {"p", "abc", "d", "e"}},
        SplitCase{"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        SplitCase{"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        SplitCase{"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        SplitCase{"p a\"b\"\" c d", {"p", "ab\" c d"}},
        SplitCase{"p \"\"", {"p", ""}},
        SplitCase{"p   a\t b  ", {"p", "a", "b"}},
        SplitCase{"\"C:\\Program Files\\x.exe\" y", {"C:\\Program Files\\x.exe", "y"}},
        SplitCase{"C:\\dir\\\"odd\" y", {"C:\\dir\\odd", "y"}},
        SplitCase{"prog trailing\\", {"prog", "trailing\\"}},
        SplitCase{"", {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "Line" + std::to_string(info.index); });

TEST(JoinArgumentsTest, SingleSpacesAndNothingElse) {
  EXPECT_EQ(JoinArguments({"\"a b\"", "c", ""}), "\"a b\" c ");
  EXPECT_EQ(JoinArguments({}), "");
}

// Arguments quoted as the updater stores them come back unchanged after a join and split.
TEST(JoinArgumentsTest, QuotedArgumentsSurviveJoinAndSplit) {
  const std::vector<std::string> quoted = {"\"/opt/My Product/run\"", "\"a b\"", "\"\"", "\"x\"", "--flag"};
  EXPECT_EQ(SplitCommandLine(JoinArguments(quoted)),
            (std::vector<std::string>{"/opt/My Product/run", "a b", "", "x", "--flag"}));
}

}  // namespace
