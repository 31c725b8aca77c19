#include "Relaunch.h"

#include "CLog.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"

namespace Morvane::Updater {

RelaunchState& GetRelaunchState() {
  static RelaunchState state;
  return state;
}

void RecordOutcome(RelaunchState& state, bool relaunchRequested, bool updateSucceeded) {
  state.mRequested = relaunchRequested;
  if (!updateSucceeded) state.mArguments.push_back("--disable-auto-update");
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
