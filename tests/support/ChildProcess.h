// The operating system's half of RunningProgram: one child process with its
// standard output and standard error on pipes (ChildProcess_posix.cpp,
// ChildProcess_win.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Morvane::Test {

// Whether environment names differ by the case of their letters.
enum class NameCase { Sensitive, Insensitive };

// `inherited` ("NAME=value" entries) changed by `changes` ("NAME=value" sets,
// "NAME" removes). The inherited entry is left out rather than followed by
// the new one: lookups take the first match.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& inherited,
                                            const std::vector<std::string>& changes, NameCase nameCase);

// Not thread-safe: one thread owns it. The destructor kills the child if it
// still runs, waits for it and closes the pipes.
class ChildProcess {
 public:
  // Starts `program` with `arguments` and the environment changed as
  // ChangedEnvironment does; Started() tells whether that worked.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // Appends what the child wrote within `waitMs` to `output` and `errors`;
  // false once both streams have ended (the child and every process that
  // inherited the pipes are gone).
  bool ReadOutput(int waitMs, std::string& output, std::string& errors);
  // True once the child has ended; does not wait.
  bool HasEnded();
  // Ends the child at once if it still runs.
  void Kill();
  // Waits for the end: the exit code, -1 when it was killed or died of a signal.
  int Wait();

 private:
  struct Handles;
  std::unique_ptr<Handles> mHandles;
};

}  // namespace Morvane::Test
