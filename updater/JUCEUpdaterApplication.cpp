#include "JUCEUpdaterApplication.h"

#include <iostream>

#include "CommandLineParser.h"
#include "Relaunch.h"

namespace Morvane::Updater {

namespace {

const juce::Colour kProgressBarColour(0xff00bcfa);

// Opening a window without a display would crash inside the framework; the
// framework finds no screen then.
bool IsDisplayReachable() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

}  // namespace

void JUCEUpdaterApplication::initialise(const juce::String&) {
  const CommandLineOptions options = ParseProcessCommandLine();
  if (!IsDisplayReachable()) {
    std::cerr << "updater: no display is reachable, the update window cannot be shown" << std::endl;
    setApplicationReturnValue(1);
    quit();
    return;
  }

  mLookAndFeel = std::make_unique<UpdaterLookAndFeel>();
  mLookAndFeel->setColour(juce::ProgressBar::foregroundColourId, kProgressBarColour);
  juce::LookAndFeel::setDefaultLookAndFeel(mLookAndFeel.get());

  mMainWindow = std::make_unique<UpdaterWindow>(options.mProductSku, options.mServer, options.mAffinity);
  mMainWindow->StartUpdate();
}

void JUCEUpdaterApplication::shutdown() {
  if (mMainWindow) {
    RecordOutcome(GetRelaunchState(), mMainWindow->mRelaunchRequested, mMainWindow->mUpdateSucceeded);
    // The user has asked to close, so the window goes first (at once: leaving
    // the desktop reaches the display server before the engine stops its
    // transfers, hiding alone does not).
    mMainWindow->removeFromDesktop();
    mMainWindow.reset();
  }
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

}  // namespace Morvane::Updater
