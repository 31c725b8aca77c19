/*
 * Checks how command lines are split, quoted and joined, against fixed texts and against each
 * other. One table of lines drives the split tests: the project's splitter, the system's own on
 * Windows, and the argument-only splitter on the rows that suit it. A second table drives the
 * quoting tests, which compare the exact text and then send the arguments through LineFor and
 * PlatformSplit, expecting them back unchanged. A new row in either table therefore extends
 * several tests at once.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/Utf8.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

using Morvane::Platform::GetProcessArguments;
using Morvane::Platform::JoinArguments;
using Morvane::Platform::QuoteArgument;
using Morvane::Platform::Quoting;
using Morvane::Platform::SplitArguments;
using Morvane::Platform::SplitCommandLine;
using Morvane::Platform::Unquoted;

namespace {

// The first expected element is the program name, which follows rules of its own; only the empty
// line expects no elements. Lines stay within ASCII, because the Windows comparison widens them
// character by character.
struct SplitCase {
  const char* line;
  std::vector<std::string> expected;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

// Backslashes count only in front of a quote: three and a quote give one backslash and a literal
// quote, while four and a quote give two backslashes and a quote that opens or closes. In "a""b" c
// the doubled quote yields one literal quote and ends the quoted part, so the quote after b opens
// a new one and the blank before c stays inside: a"b c.
TEST_P(SplitCommandLineTest, FollowsWindowsRules) { EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().expected); }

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
    // Copied out here because LocalFree releases the array together with the strings it points to.
    split.emplace_back(argument.begin(), argument.end());
  }
  LocalFree(argv);
  // The path of the running program depends on the build directory, so only its file name is
  // looked for.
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
const SplitCase kSplitCases[] = {SplitCase{"p \"abc\" d e", {"p", "abc", "d", "e"}},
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
                                 SplitCase{"", {}}};

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           // Named by position, since the lines hold characters that a test name
                           // may not contain; a row inserted in the middle renames those after it.
                           return "Line" + std::to_string(info.index);
                         });

// The same rules with no program element in front: the lines of the table
// that start with the program "p", without it.
TEST(SplitArgumentsTest, SplitsLikeTheArgumentsOfACommandLine) {
  size_t checked = 0;
  for (const SplitCase& c : kSplitCases) {
    const std::string line = c.line;
    // Skips rows with another program name, whose first element follows rules that SplitArguments
    // does not apply.
    if (line.rfind("p ", 0) != 0) continue;
    const std::vector<std::string> expected(c.expected.begin() + 1, c.expected.end());
    // Dropping two characters removes "p" and one blank, so the row with several blanks also tests
    // leading ones.
    EXPECT_EQ(SplitArguments(line.substr(2)), expected) << line;
    ++checked;
  }
  // Keeps the test from passing on an empty selection if the rows change; 11 of the 17 qualify
  // now.
  EXPECT_GE(checked, 10u);
}

TEST(SplitArgumentsTest, EmptyOrBlankTextHasNoArguments) {
  EXPECT_EQ(SplitArguments(""), std::vector<std::string>{});
  EXPECT_EQ(SplitArguments(" \t "), std::vector<std::string>{});
  // A pair of quotes is an argument, though an empty one, unlike blanks alone.
  EXPECT_EQ(SplitArguments("\"\""), std::vector<std::string>{""});
  EXPECT_EQ(SplitArguments("/DIR=\"C:\\a b\" /LOG"), (std::vector<std::string>{"/DIR=C:\\a b", "/LOG"}));
}

// --- Quoting, checked against the splitter that the child really uses ---

// The command line "p ARGUMENTS" split as the child splits it: by the system's
// CommandLineToArgvW on Windows, by its stand-in elsewhere.
std::vector<std::string> PlatformSplit(const std::string& line) {
#ifdef _WIN32
  int count = 0;
  // Converted as UTF-8, not character by character, because the quoting table has an argument
  // beyond ASCII.
  LPWSTR* argv = CommandLineToArgvW(Morvane::Platform::Utf8ToWide(line).c_str(), &count);
  // No expected list holds this text, so a failed call shows up in the comparison.
  if (!argv) return {"<CommandLineToArgvW failed>"};
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) split.push_back(Morvane::Platform::WideToUtf8(argv[i]));
  LocalFree(argv);
  return split;
#else
  return SplitCommandLine(line);
#endif
}

// "p" followed by `arguments`, each quoted with `quoting`, as a child's command line.
std::string LineFor(const std::vector<std::string>& arguments, Quoting quoting) {
  // The program name comes first and unquoted: without it, the first argument would be split by
  // the program name's rules, where a backslash does not escape a quote.
  std::vector<std::string> elements{"p"};
  for (const std::string& argument : arguments) elements.push_back(QuoteArgument(argument, quoting));
  return JoinArguments(elements);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct QuoteCase {
  const char* name;
  std::string argument;
  std::string whenNeeded;  // QuoteArgument(argument)
  std::string always;      // QuoteArgument(argument, Quoting::Always)
};

const QuoteCase kQuoteCases[] = {
    {"Switch", "/VERYSILENT", "/VERYSILENT", R"("/VERYSILENT")"},
    {"Flag", "--disable-auto-update", "--disable-auto-update", R"("--disable-auto-update")"},
    {"Empty", "", R"("")", R"("")"},
    {"Blank", "a b", R"("a b")", R"("a b")"},
    {"Tab", "a\tb", "\"a\tb\"", "\"a\tb\""},
    {"LineBreak", "a\nb", "\"a\nb\"", "\"a\nb\""},
    {"TrailingBackslash", R"(C:\Users\me\)", R"(C:\Users\me\)", R"("C:\Users\me\\")"},
    {"BlankAndTrailingBackslash", R"(C:\Program Files\)", R"("C:\Program Files\\")", R"("C:\Program Files\\")"},
    {"TwoTrailingBackslashes", R"(end\\)", R"(end\\)", R"("end\\\\")"},
    {"UncPath", R"(\\server\share\)", R"(\\server\share\)", R"("\\server\share\\")"},
    {"InnerBackslash", R"(back\slash)", R"(back\slash)", R"("back\slash")"},
    {"InnerQuotes", R"(say "hi")", R"("say \"hi\"")", R"("say \"hi\"")"},
    {"AlreadyQuoted", R"("quoted")", R"("\"quoted\"")", R"("\"quoted\"")"},
    {"OpenQuote", R"("open)", R"("\"open")", R"("\"open")"},
    {"LoneQuote", R"(")", R"("\"")", R"("\"")"},
    {"TwoQuotes", R"(a""b)", R"("a\"\"b")", R"("a\"\"b")"},
    {"EscapedQuote", R"(\")", R"("\\\"")", R"("\\\"")"},
    {"BackslashesBeforeQuote", R"(a\\"b)", R"("a\\\\\"b")", R"("a\\\\\"b")"},
    {"QuotedPathSwitch", R"(/DIR="C:\x y\")", R"("/DIR=\"C:\x y\\\"")", R"("/DIR=\"C:\x y\\\"")"},
    {"ShellCharacters", "%PATH%&$HOME|'z'<>^", "%PATH%&$HOME|'z'<>^", R"("%PATH%&$HOME|'z'<>^")"},
    {"BeyondAscii", "Grüße Ω", R"("Grüße Ω")", R"("Grüße Ω")"},
};

class QuoteArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, WritesTheExpectedText) {
  EXPECT_EQ(QuoteArgument(GetParam().argument), GetParam().whenNeeded);
  EXPECT_EQ(QuoteArgument(GetParam().argument, Quoting::Always), GetParam().always);
}

// Between two neighbours, so that an argument swallowing or leaking into the
// next one shows.
TEST_P(QuoteArgumentTest, ComesBackExactlyThroughTheSplit) {
  const std::vector<std::string> arguments{"before", GetParam().argument, "after"};
  std::vector<std::string> expected{"p"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(PlatformSplit(LineFor(arguments, Quoting::WhenNeeded)), expected);
  EXPECT_EQ(PlatformSplit(LineFor(arguments, Quoting::Always)), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteArgumentTest, ::testing::ValuesIn(kQuoteCases),
                         [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

// With all the rows in one line, a quote left open by one argument would shift the split of those
// after it, which the short lines of the single cases might not show.
TEST(QuoteArgumentLineTest, WholeTableComesBackInOneLine) {
  std::vector<std::string> arguments;
  for (const QuoteCase& c : kQuoteCases) arguments.push_back(c.argument);
  std::vector<std::string> expected{"p"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(PlatformSplit(LineFor(arguments, Quoting::WhenNeeded)), expected);
  EXPECT_EQ(PlatformSplit(LineFor(arguments, Quoting::Always)), expected);
}

TEST(GetProcessArgumentsTest, MatchesWhatMainReceived) {
  // GoogleTest keeps the arguments as they were before it removed its own flags, so a run with a
  // filter or other flags still compares equal.
  std::vector<std::string> expected = ::testing::internal::GetArgvs();
  ASSERT_FALSE(expected.empty());
  // The program name goes, as GetProcessArguments returns only what follows it.
  expected.erase(expected.begin());
  EXPECT_EQ(GetProcessArguments(), expected);
}

TEST(JoinArgumentsTest, SingleSpacesAndNothingElse) {
  // The empty element leaves just the trailing blank: joining adds no quotes, so an empty argument
  // must arrive already quoted or the split loses it.
  EXPECT_EQ(JoinArguments({"\"a b\"", "c", ""}), "\"a b\" c ");
  EXPECT_EQ(JoinArguments({}), "");
}

// Arguments quoted as the updater stores them come back unchanged after a join and split.
TEST(JoinArgumentsTest, QuotedArgumentsSurviveJoinAndSplit) {
  // The first element is split as the program name and the rest as arguments, so both sets of
  // rules must drop the outer quotes.
  const std::vector<std::string> quoted = {"\"/opt/My Product/run\"", "\"a b\"", "\"\"", "\"x\"", "--flag"};
  EXPECT_EQ(SplitCommandLine(JoinArguments(quoted)),
            (std::vector<std::string>{"/opt/My Product/run", "a b", "", "x", "--flag"}));
}

// One quote goes from each end where present; inner quotes and a second pair stay.
TEST(UnquotedTest, RemovesAtMostOneQuoteFromEachEnd) {
  // The lone quote is the edge case: it is both the first and the last character, and must be
  // removed only once.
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
