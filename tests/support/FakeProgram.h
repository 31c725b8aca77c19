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

  const std::string& Path() const { return mPath; }
  const std::string& ArgsPath() const { return mArgsPath; }
  // The recorded arguments of every run, in order.
  std::vector<std::string> RecordedArguments() const;
  bool WasRun() const;

 private:
  std::string mPath;
  std::string mArgsPath;
};

}  // namespace Morvane::Test
