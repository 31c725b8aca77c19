/*
 * Turns the process arguments into options and a list of quoted relaunch arguments. ParseArguments
 * does the walk on lists it is given; ParseProcessCommandLine runs it once on the real command
 * line, keeps the result and ends the process when the line is unusable.
 */
#include "CommandLineParser.h"

#include <cstdlib>
#include <iostream>

#include "Relaunch.h"
#include "platform/CommandLine.h"

namespace Morvane::Updater {

bool ParseArguments(const std::vector<std::string>& arguments, CommandLineOptions& options,
                    std::vector<std::string>& relaunch) {
  // Points to the option field that the next element fills; null when an option name is expected.
  std::string* expecting = nullptr;
  bool relaunching = false;
  for (const std::string& element : arguments) {
    if (relaunching) {
      relaunch.push_back(QuoteRelaunchArgument(element));
    } else if (expecting) {
      *expecting = element;
      // The element was taken as it stands, even if it looks like an option: "--server --prefetch"
      // sets the server to "--prefetch" and leaves mPrefetch false.
      expecting = nullptr;
    } else if (element == "--product-sku") {
      expecting = &options.mProductSku;
    } else if (element == "--server") {
      expecting = &options.mServer;
    } else if (element == "--affinity") {
      expecting = &options.mAffinity;
    } else if (element == "--installed-version") {
      expecting = &options.mInstalledVersion;
    } else if (element == "--prefetch") {
      options.mPrefetch = true;
    } else if (element == "--no-delay") {
      options.mNoDelay = true;
    } else if (element == "--ignore-rollout") {
      options.mIgnoreRollout = true;
    } else if (element == "--") {
      relaunching = true;
    }
  }
  // A pointer still set means the line ended right after an option name, as in "--product-sku"
  // alone. On false, `options` and `relaunch` keep what was read so far.
  return expecting == nullptr && !options.mProductSku.empty();
}

std::string QuoteRelaunchArgument(const std::string& argument) {
  return Platform::QuoteArgument(argument, Platform::Quoting::Always);
}

void PrintUsage(std::ostream& out) {
  out << "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [--installed-version VERSION] "
         "[--ignore-rollout] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]"
      << std::endl;
  out << "       updater --prefetch [--no-delay] --product-sku SKU [--server URL] [--affinity AFFINITY] "
         "[--ignore-rollout]"
      << std::endl;
  out << "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Morvane/My "
         "Product.app\" myarg1 myarg2"
      << std::endl;
}

CommandLineOptions ParseProcessCommandLine() {
  // The entry point decides between a prefetch and the window before the
  // application parses again; the relaunch list must be filled only once.
  static const CommandLineOptions parsed = [] {
    CommandLineOptions options;
    // The relaunch arguments go straight into the shared state, so a second parse would append
    // them again.
    if (!ParseArguments(Platform::GetProcessArguments(), options, GetRelaunchState().mArguments)) {
      PrintUsage(std::cout);
      std::exit(1);
    }
    return options;
  }();
  // Each caller gets a copy, so changing it leaves the kept result as parsed.
  return parsed;
}

}  // namespace Morvane::Updater
