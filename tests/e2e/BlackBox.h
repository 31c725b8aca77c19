// Runs the built programs as a user would: a fresh HOME and Downloads
// folder, an argument vector (no shell), captured standard output.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Test {

struct ProgramRun {
  int mExitCode = -1;
  std::string mOutput;
};

// Runs `program` with `arguments` and the extra environment `environment`
// ("NAME=value"), waits at most `timeoutSeconds` (then kills it).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, int timeoutSeconds = 90);

}  // namespace Morvane::Test
