// Starting an installer and waiting for it, with the system's administrator
// prompt when the program's manifest asks for administrator rights. The
// system calls sit behind ProgramStarter so that the rules above them can be
// checked where the system does not enforce those rights (Wine, POSIX).
#pragma once

#include <string>
#include <vector>

namespace Morvane::Platform {

// How one start ended.
enum class StartStatus {
  Exited,             // the program ran; mExitCode is its exit code
  ElevationRequired,  // refused: the program needs administrator rights (ERROR_ELEVATION_REQUIRED)
  Declined,           // the user declined the administrator prompt (ERROR_CANCELLED)
  Failed,             // not started, or did not exit normally; mReason is the system's text
};

// What a start reported; mExitCode is meaningful only for Exited.
struct StartResult {
  StartStatus mStatus = StartStatus::Failed;
  int mExitCode = -1;
  std::string mReason;
};

// The system calls that start a program and wait for it. `arguments` are the
// command-line elements, the program's own first, each already written with
// QuoteArgument; no shell parses them.
class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts `program` with the caller's own rights and waits for it.
  virtual StartResult Start(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Starts it through the shell's "runas" verb, which asks the user for
  // administrator rights, and waits for it. Failed where there is no such verb.
  virtual StartResult StartElevated(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Full path of Windows Installer's program in the system folder, never
  // found through a search; empty where there is no Windows Installer.
  virtual std::string WindowsInstallerProgram() = 0;
};

// The system's own calls; one object for the whole program, without state.
ProgramStarter& SystemProgramStarter();

// The outcome of StartElevatingIfNeeded: the last start's result, and
// whether that start went through the administrator prompt.
struct ElevatingRun {
  StartResult mResult;
  bool mElevated = false;
};

// Starts the program; when the system answers that it needs administrator
// rights, starts it once more through StartElevated, so that the user sees
// the prompt once. Nothing else is retried.
ElevatingRun StartElevatingIfNeeded(ProgramStarter& starter, const std::string& program,
                                    const std::vector<std::string>& arguments);

}  // namespace Morvane::Platform
