#include "JUCEUpdaterApplication.h"

#include <iostream>

#include "CommandLineParser.h"

namespace Morvane::Updater {

namespace {

const juce::Colour kProgressBarColour(0xff00bcfa);

// Opening a window without a display would crash inside the framework; the
// framework finds no screen then.
bool IsDisplayReachable() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

}  // namespace

void JUCEUpdaterApplication::initialise(const juce::String&) {
  const CommandLineOptions options = ParseProcessCommandLine();
  (void)options;
  if (!IsDisplayReachable()) {
    std::cerr << "updater: no display is reachable, the update window cannot be shown" << std::endl;
    setApplicationReturnValue(1);
    quit();
    return;
  }

  mLookAndFeel = std::make_unique<UpdaterLookAndFeel>();
  mLookAndFeel->setColour(juce::ProgressBar::foregroundColourId, kProgressBarColour);
  juce::LookAndFeel::setDefaultLookAndFeel(mLookAndFeel.get());

  // Nothing to update with yet: end the run without a relaunch.
  quit();
}

void JUCEUpdaterApplication::shutdown() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

}  // namespace Morvane::Updater
