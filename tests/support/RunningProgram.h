// Runs programs as a user would: an argument vector (no shell), changes to
// the environment, captured standard output and standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Morvane::Test {

struct ProgramRun {
  int mExitCode = -1;  // -1 when it could not start, was killed or died of a signal.
  std::string mOutput;
  std::string mErrors;  // standard error
};

class ChildProcess;

// A program started in the background. The destructor kills it if it still
// runs and reaps it, so no test leaves a process behind. Not thread-safe: one
// thread owns it.
class RunningProgram {
 public:
  // Starts `program` (a path, not looked up in PATH) with `arguments` and this
  // process's environment changed by `environment`: an entry "NAME=value"
  // sets NAME (replacing an inherited value), an entry "NAME" without '='
  // removes NAME.
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool Started() const;
  // True until the program has ended; collects its output meanwhile.
  bool IsRunning();
  // Waits at most `timeoutSeconds` for the end (then kills the program) and
  // returns its exit code and everything it wrote to standard output and
  // standard error (line ends as '\n', as a program's text mode reads them).
  ProgramRun Finish(int timeoutSeconds = 90);

 private:
  std::unique_ptr<ChildProcess> mChild;
  std::string mOutput;
  std::string mErrors;
};

// Runs `program` to its end, as RunningProgram::Finish.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, int timeoutSeconds = 90);

}  // namespace Morvane::Test
