#include "Relaunch.h"

#include "CLog.h"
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
  if (arguments.empty()) return {};
  std::string program = arguments.front();
  if (!program.empty() && program.front() == '"') program.erase(0, 1);
  if (!program.empty() && program.back() == '"') program.pop_back();
  return program;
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
