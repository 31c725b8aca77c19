// Relaunch states as the updater records them after a run, for the tests.
#pragma once

#include <string>
#include <vector>

#include "CommandLineParser.h"
#include "Relaunch.h"

namespace Morvane::Updater {

// The state after parsing `commandLine` and recording the outcome.
inline RelaunchState StateFor(const std::vector<std::string>& commandLine, bool relaunch, bool succeeded) {
  CommandLineOptions options;
  RelaunchState state;
  ParseArguments(commandLine, options, state.mArguments);
  RecordOutcome(state, relaunch, succeeded);
  return state;
}

}  // namespace Morvane::Updater
