// Small programs that stand in for installers and products: they record
// their arguments, one per line, and exit with a chosen code. Shell scripts
// where a shell runs them; copies of a real fake program (FakeProgramMain.cpp)
// for Windows.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Test {

class FakeProgram {
 public:
  // Writes an executable script `path` that appends each argument as one
  // line to `path` + ".args", runs `extraShell` if any, and exits with `exitCode`.
  FakeProgram(const std::string& path, int exitCode, const std::string& extraShell = "");
  // The same, exiting with exitCodes[n] on its n-th run (counted from 0); the
  // last code repeats. An empty list means 0.
  FakeProgram(const std::string& path, const std::vector<int>& exitCodes, const std::string& extraShell = "");

  // A copy of the fake program `executable` at `path`, recording beside
  // `path` as the program itself names it (`pathSeenByProgram`: the same
  // path, or its Windows form when the program runs under Wine) and exiting
  // with exitCodes[n] on its n-th run.
  static FakeProgram Executable(const std::string& executable, const std::string& path,
                                const std::vector<int>& exitCodes, const std::string& pathSeenByProgram);

  const std::string& Path() const { return mPath; }
  // The recorded arguments of every run, in order.
  std::vector<std::string> RecordedArguments() const;
  // The arguments of each run separately, in order of the runs.
  std::vector<std::vector<std::string>> Runs() const;
  bool WasRun() const;

  // `text` in single quotes for the shell, embedded single quotes kept.
  static std::string ShellQuoted(const std::string& text);

 private:
  struct RecordsOnly {};
  // Names the records of `path` and writes nothing.
  FakeProgram(RecordsOnly, const std::string& path);

  std::string mPath;
  std::string mArgsPath;
  std::string mRunsPath;
};

}  // namespace Morvane::Test
