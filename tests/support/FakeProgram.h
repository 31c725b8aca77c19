// Small shell-script programs that stand in for installers and products:
// they record their arguments, one per line, and exit with a chosen code.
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

  const std::string& Path() const { return mPath; }
  // The recorded arguments of every run, in order.
  std::vector<std::string> RecordedArguments() const;
  // The arguments of each run separately, in order of the runs.
  std::vector<std::vector<std::string>> Runs() const;
  bool WasRun() const;

  // `text` in single quotes for the shell, embedded single quotes kept.
  static std::string ShellQuoted(const std::string& text);

 private:
  std::string mPath;
  std::string mArgsPath;
  std::string mRunsPath;
};

}  // namespace Morvane::Test
