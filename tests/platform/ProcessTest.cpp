// Behaviour of starting programs that is the same on every platform.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/CommandLine.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

// The first argument is the program's own name and is not recorded. The rest are split by the
// Windows rules: quotes around a b vanish, an empty pair stays as an empty argument, and \"
// becomes a plain quote.
TEST(ProcessTest, RunAndWaitReturnsExitCodeAndPassesWindowsStyleArguments) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "my program", 7);
  const int code = RunAndWait(program.Path(), {program.Quoted(), "/VERYSILENT", "\"a b\"", "\"\"", "c\\\"d"});
  EXPECT_EQ(code, 7);
  EXPECT_EQ(program.Recorded(), "[/VERYSILENT]\n[a b]\n[]\n[c\"d]\n");
}

// Awkward arguments, each written with QuoteArgument, reach a real child as
// they were: the child splits its command line with the system's rules.
TEST(ProcessTest, RunAndWaitDeliversQuotedArgumentsExactly) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "product", 0);
  const std::vector<std::string> awkward = {
      R"(C:\Users\me\)", "--disable-auto-update", R"(say "hi")", "",   R"("quoted")",
      R"(a\\"b)",        R"(C:\Program Files\)",  R"(\")",       "a b"};
  std::vector<std::string> arguments{program.Quoted()};
  std::string expected;
  // The expected text takes the raw argument and the command line the quoted one, so any loss
  // shows. A trailing backslash is the hard case: left single before a closing quote, it would
  // escape that quote.
  for (const std::string& argument : awkward) {
    arguments.push_back(QuoteArgument(argument));
    expected += "[" + argument + "]\n";
  }
  EXPECT_EQ(RunAndWait(program.Path(), arguments), 0);
  EXPECT_EQ(program.Recorded(), expected);
}

TEST(ProcessTest, RunAndWaitZeroExitWithoutArguments) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "setup", 0);
  EXPECT_EQ(RunAndWait(program.Path(), {program.Quoted()}), 0);
  // An empty record alone would not prove that the child started.
  EXPECT_TRUE(program.WasRun());
  EXPECT_EQ(program.Recorded(), "");
}

// Paths and arguments are UTF-8 text and arrive as the same text.
TEST(ProcessTest, RunAndWaitKeepsTextBeyondAscii) {
  ScratchFolder folder;
  RecordingProgram program(Utf8PathIn(folder.Path(), "Dossier é"), "Grüße Ω", 4);
  EXPECT_EQ(RunAndWait(program.Path(), {program.Quoted(), "\"Téléchargements ß\"", "π"}), 4);
  EXPECT_EQ(program.Recorded(), "[Téléchargements ß]\n[π]\n");
}

TEST(ProcessTest, RunAndWaitCannotStartAMissingProgram) {
  ScratchFolder folder;
  // -1 stands for a failed start, apart from the exit codes the other tests expect.
  EXPECT_EQ(RunAndWait(Utf8PathIn(folder.Path(), "missing"), {"missing"}), -1);
}

TEST(ProcessTest, RunAndWaitNeverUsesAShell) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "prog", 0);
  const std::string marker = Utf8PathIn(folder.Path(), "pwned");
  // Nothing is quoted here, so the joined line splits at each space and "$(touch marker)" arrives
  // as two arguments. A shell would have run touch or the redirection and so created the marker.
  RunAndWait(program.Path(), {"x", "$(touch " + marker + ")", "&&", "echo>" + marker, "|", "more"});
  EXPECT_FALSE(Utf8FileExists(marker));
  EXPECT_EQ(program.Recorded(), "[$(touch]\n[" + marker + ")]\n[&&]\n[echo>" + marker + "]\n[|]\n[more]\n");
}

// Only the failing start can be tried in this process, since a successful one would replace or end
// the test program.
TEST(ProcessTest, ReplaceProcessReturnsWhenTheStartFails) {
  ScratchFolder folder;
  EXPECT_EQ(ReplaceProcess(Utf8PathIn(folder.Path(), "missing"), {"missing"}), -1);
}

TEST(ProcessTest, MakeExecutableByOwnerLetsADownloadRun) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "setup", 5);
  EXPECT_TRUE(MakeExecutableByOwner(program.Path()));
  // The exit code 5 comes from the child itself, so the file really ran after the call.
  EXPECT_EQ(RunAndWait(program.Path(), {program.Quoted()}), 5);
  EXPECT_FALSE(MakeExecutableByOwner(Utf8PathIn(folder.Path(), "missing")));
}

}  // namespace
