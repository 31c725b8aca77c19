#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

using Morvane::Platform::GetProcessArguments;
using Morvane::Platform::JoinArguments;
using Morvane::Platform::SplitCommandLine;
using Morvane::Platform::Unquoted;

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> expected;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsWindowsRules) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected);
}

#ifdef _WIN32
// The system's own splitter gives the same table, except for the empty line,
// for which it names the running program.
TEST_P(SplitCommandLineTest, AgreesWithCommandLineToArgvW) {
  const std::string line = GetParam().line;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(std::wstring(line.begin(), line.end()).c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) {
    const std::wstring argument = argv[i];
    split.emplace_back(argument.begin(), argument.end());
  }
  LocalFree(argv);
  if (line.empty()) {
    ASSERT_EQ(split.size(), 1u);
    EXPECT_NE(split[0].find("platform_tests"), std::string::npos) << split[0];
  } else {
    EXPECT_EQ(split, GetParam().expected);
  }
}
#endif

// The documented examples of the Windows argument rules, the runs of quotes
// and the program name's own rules.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"p \"abc\" d e", {"p", "abc", "d", "e"}},
        SplitCase{"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        SplitCase{"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        SplitCase{"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        SplitCase{"p a\"b\"\" c d", {"p", "ab\"", "c", "d"}},
        SplitCase{"p \"a\"\"b\" c", {"p", "a\"b c"}},
        SplitCase{"p \"\"\"a\"\"\" b", {"p", "\"a\"", "b"}},
        SplitCase{"p a\"\"\"\"b c", {"p", "a\"b c"}},
        SplitCase{"p \"a\\\"\" b", {"p", "a\"", "b"}},
        SplitCase{"p \"\"", {"p", ""}},
        SplitCase{"p   a\t b  ", {"p", "a", "b"}},
        SplitCase{"\"C:\\Program Files\\x.exe\" y", {"C:\\Program Files\\x.exe", "y"}},
        SplitCase{"C:\\dir\\\"odd\" y", {"C:\\dir\\\"odd\"", "y"}},
        SplitCase{"\"quoted\"next arg", {"quoted", "next", "arg"}},
        SplitCase{"\"unterminated", {"unterminated"}},
        SplitCase{"prog trailing\\", {"prog", "trailing\\"}},
        SplitCase{"", {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return "Line" + std::to_string(info.index); });

TEST(GetProcessArgumentsTest, MatchesWhatMainReceived) {
  std::vector<std::string> expected = ::testing::internal::GetArgvs();
  ASSERT_FALSE(expected.empty());
  expected.erase(expected.begin());
  EXPECT_EQ(GetProcessArguments(), expected);
}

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

// One quote goes from each end where present; inner quotes and a second pair stay.
TEST(UnquotedTest, RemovesAtMostOneQuoteFromEachEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"/opt/My Product/run\"", "/opt/My Product/run"},
      {"\"leading only", "leading only"},
      {"trailing only\"", "trailing only"},
      {"plain", "plain"},
      {"\"\"twice\"\"", "\"twice\""},
      {"a \"b\" c", "a \"b\" c"},
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Unquoted(text), expected) << text;
}

}  // namespace
