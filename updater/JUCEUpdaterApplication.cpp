#include "JUCEUpdaterApplication.h"

#include "CommandLineParser.h"

namespace Morvane::Updater {

void JUCEUpdaterApplication::initialise(const juce::String&) {
  const CommandLineOptions options = ParseProcessCommandLine();
  (void)options;
  // Nothing to update with yet: end the run without a relaunch.
  quit();
}

void JUCEUpdaterApplication::shutdown() {}

}  // namespace Morvane::Updater
