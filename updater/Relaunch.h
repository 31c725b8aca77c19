// Restarting the product once the updater is done.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Updater {

// Process-wide relaunch list (quoted arguments, program first) and decision.
// Filled during start-up and shutdown on the message thread; read after the
// GUI framework has shut down.
struct RelaunchState {
  std::vector<std::string> mArguments;
  bool mRequested = false;
};

RelaunchState& GetRelaunchState();

// Records the window's outcome: relaunch or not, and "--disable-auto-update"
// appended to a non-empty relaunch command when the update did not succeed.
void RecordOutcome(RelaunchState& state, bool relaunchRequested, bool updateSucceeded);

// The program path of the relaunch: the first argument without one leading
// and one trailing double quote.
std::string RelaunchProgram(const std::vector<std::string>& arguments);

// The end of a run: replaces the process by the product when a relaunch was
// decided (returns 1 if that start fails); otherwise destroys the logger and
// returns 0.
int FinishRun(const RelaunchState& state);

}  // namespace Morvane::Updater
