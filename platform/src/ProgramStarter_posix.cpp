/*
 * Runs an installer as a child process and waits for its end. Start rebuilds the argument list,
 * spawns the program and turns the wait status into a StartResult: an exit gives Exited with its
 * code, whatever the code is, and a signal or a failed call gives Failed with a text.
 * StartElevated fails at once, and the installer program's name is empty.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "Descriptors_posix.h"
#include "platform/CommandLine.h"
#include "platform/ProgramStarter.h"

extern char** environ;

namespace Morvane::Platform {

namespace {

// What the child would receive on Windows: one joined line, split again.
class SplitArgv {
 public:
  explicit SplitArgv(const std::vector<std::string>& arguments) : mStrings(SplitCommandLine(JoinArguments(arguments))) {
    // These pointers lead into mStrings, which must not change or go away while they are in use;
    // posix_spawn expects the null that ends them.
    for (auto& s : mStrings) mPointers.push_back(s.data());
    mPointers.push_back(nullptr);
  }
  char* const* Argv() { return mPointers.data(); }

 private:
  std::vector<std::string> mStrings;
  std::vector<char*> mPointers;
};

// POSIX has neither administrator prompts nor Windows Installer.
class PosixProgramStarter final : public ProgramStarter {
 public:
  StartResult Start(const std::string& program, const std::vector<std::string>& arguments) override {
    SplitArgv argv(arguments);
    pid_t pid = 0;
    // The installer gets standard input, output and error, nothing of ours.
    const ClosingSpawnActions actions;
    const int error = posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.Argv(), environ);
    // posix_spawn returns its error number instead of setting errno, unlike waitpid below.
    if (error != 0) return {StartStatus::Failed, -1, std::strerror(error)};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return {StartStatus::Failed, -1, std::strerror(errno)};
    }
    if (WIFEXITED(status)) return {StartStatus::Exited, WEXITSTATUS(status), {}};
    return {StartStatus::Failed, -1, "ended by signal " + std::to_string(WTERMSIG(status))};
  }

  StartResult StartElevated(const std::string&, const std::vector<std::string>&) override {
    return {StartStatus::Failed, -1, "no administrator prompt on this system"};
  }

  std::string WindowsInstallerProgram() override { return {}; }
};

}  // namespace

ProgramStarter& SystemProgramStarter() {
  static PosixProgramStarter starter;
  return starter;
}

}  // namespace Morvane::Platform
