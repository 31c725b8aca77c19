#include "Relaunch.h"

#include "CLog.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"

namespace Morvane::Updater {

namespace {
// Tells the restarted product not to start the updater again.
const char* const kDisableAutoUpdate = "--disable-auto-update";
}  // namespace

RelaunchState& GetRelaunchState() {
  static RelaunchState state;
  return state;
}

void RecordOutcome(RelaunchState& state, bool relaunchRequested, bool updateSucceeded) {
  state.mRequested = relaunchRequested;
  // Without a relaunch command the flag would become the program to start.
  if (!updateSucceeded && !state.mArguments.empty()) state.mArguments.push_back(kDisableAutoUpdate);
}

std::string RelaunchProgram(const std::vector<std::string>& arguments) {
  return arguments.empty() ? std::string() : Platform::Unquoted(arguments.front());
}

int FinishRun(const RelaunchState& state) {
  if (state.mRequested && !state.mArguments.empty()) {
    Platform::ReplaceProcess(RelaunchProgram(state.mArguments), state.mArguments);
    return 1;
  }
  CLog::Instance();
  CLog::Destroy();
  return 0;
}

}  // namespace Morvane::Updater
