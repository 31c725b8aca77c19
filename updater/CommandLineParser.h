// The updater's command line:
//   updater --product-sku SKU [--server URL] [--affinity AFFINITY] [--installed-version VERSION]
//           [--ignore-rollout] [-- RELAUNCH_ARG ...]
//   updater --prefetch [--no-delay] --product-sku SKU [--server URL] [--affinity AFFINITY]
//           [--installed-version VERSION] [--ignore-rollout]
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Morvane::Updater {

struct CommandLineOptions {
  std::string mProductSku;
  std::string mServer;
  std::string mAffinity;
  std::string mInstalledVersion;  // the product's own version; empty: none given
  // Download and verify in the background only: no window, no install.
  bool mPrefetch = false;
  // A prefetch asks at once, without its random wait (tests, a product's "check now").
  bool mNoDelay = false;
  // The product's own "check now": a release's rollout share is not applied.
  bool mIgnoreRollout = false;
};

// Walks `arguments` (program path excluded): option values replace earlier
// ones, unknown elements are ignored, everything after "--" is quoted into
// `relaunch`. False when an option lacks its value or the SKU is empty.
bool ParseArguments(const std::vector<std::string>& arguments, CommandLineOptions& options,
                    std::vector<std::string>& relaunch);

// An argument as the product's command line carries it: always in double
// quotes, escaped so that the product's split gives it back exactly.
std::string QuoteRelaunchArgument(const std::string& argument);

// The two usage lines, each flushed.
void PrintUsage(std::ostream& out);

// Parses the process command line into `options` and the process-wide
// relaunch list, once (later calls give the first result); on a bad line
// prints the usage and ends the process with 1.
CommandLineOptions ParseProcessCommandLine();

}  // namespace Morvane::Updater
