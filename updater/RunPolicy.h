// The administrator's policy as one run of the updater applies it: read once,
// at the start, for the product of the command line.
#pragma once

#include "CommandLineParser.h"
#include "UpdateRun.h"
#include "policy/Policy.h"

namespace Morvane::Updater {

// The run's policy for the SKU of `options`: read on the first call, which
// also hands its proxy part to the network layer; later calls give the same.
// Call first from the main thread, before other threads start.
const UpdateManager::Policy& RunPolicy(const CommandLineOptions& options);

// What `policy` asks of an update run: updates turned off, a target version prefix.
RunRules RunRulesOf(const UpdateManager::Policy& policy);
// The rules of the run `options` asks for: its policy's, and whether the
// rollout share is ignored.
RunRules RunRulesOf(const CommandLineOptions& options);

// `options` with the resources server that the policy chooses (its
// ServerUrl over --server over the built-in default).
CommandLineOptions WithRunPolicy(const CommandLineOptions& options);

}  // namespace Morvane::Updater
