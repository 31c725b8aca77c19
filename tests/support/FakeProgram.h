// Small programs that stand in for installers and products: they record
// their arguments, one per line, and exit with a chosen code. Shell scripts
// where a shell runs them; copies of a real fake program (FakeProgramMain.cpp)
// for Windows.
#pragma once

#include <string>
#include <vector>

#include "FakeProgramTrailer.h"

namespace Morvane::Test {

class FakeProgram {
 public:
  // Writes a program `path` that appends each argument as one line to
  // `path` + ".args" and exits with `exitCode`: a shell script where a shell
  // runs it, else a copy of the fake program beside the running executable.
  FakeProgram(const std::string& path, int exitCode);
  // The same, exiting with exitCodes[n] on its n-th run (counted from 0); the
  // last code repeats. An empty list means 0.
  FakeProgram(const std::string& path, const std::vector<int>& exitCodes);

  // A program as above that, once it has recorded its arguments, runs until
  // the file `releasePath` exists and then exits with `exitCode`.
  static FakeProgram Held(const std::string& path, int exitCode, const std::string& releasePath);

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
  // Writes the program at mPath (FakeProgram_posix.cpp, FakeProgram_win.cpp).
  void WriteProgram(const std::vector<int>& exitCodes, const std::string& releasePath) const;
  // Copies `executable` to `path` with the settings appended.
  static void WriteCopy(const std::string& executable, const std::string& path, const FakeProgramSettings& settings);

  std::string mPath;
  std::string mArgsPath;
  std::string mRunsPath;
};

}  // namespace Morvane::Test
