#include "JUCEUpdaterApplication.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

#include <Poco/Exception.h>

#include "CLog.h"
#include "CommandLineParser.h"
#include "LogText.h"
#include "Relaunch.h"
#include "RunPolicy.h"
#include "Translations.h"
#include "platform/Language.h"

namespace Morvane::Updater {

namespace {

const juce::Colour kProgressBarColour(0xff00bcfa);

// Opening a window without a display would crash inside the framework; the
// framework finds no screen then.
bool IsDisplayReachable() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

// The error's description on one line; Poco's what() is only the exception's
// name, its display text has the cause.
std::string OneLine(const std::exception& error) {
  const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
  // The text may quote the server or the command line: escaped like any log line.
  return LogText(poco ? poco->displayText() : error.what());
}

}  // namespace

void JUCEUpdaterApplication::initialise(const juce::String&) {
  const CommandLineOptions options = WithRunPolicy(ParseProcessCommandLine());
  if (!IsDisplayReachable()) {
    std::cerr << "updater: no display is reachable, the update window cannot be shown" << std::endl;
    setApplicationReturnValue(1);
    quit();
    return;
  }

  // From the setting's text alone: a locale that is not installed is no error.
  UseLanguage(LanguageForSetting(Platform::UserInterfaceLanguage()));
  mRunLock = std::make_unique<ProductRunLock>(options.mProductSku);
  if (!mRunLock->IsUsable()) {
    // Updating matters more than keeping a background download out.
    CLog::Instance()->Log("update_manager", CLog::Warning,
                          "No product lock, going on without: ", LogText(mRunLock->Error()));
  } else if (!mRunLock->TakeOver(kTakeOverTimeout)) {
    std::cerr << "updater: another updater of the product does not stop, the update cannot start" << std::endl;
    RecordOutcome(GetRelaunchState(), true, false);
    quit();
    return;
  }

  mLookAndFeel = std::make_unique<UpdaterLookAndFeel>();
  mLookAndFeel->setColour(juce::ProgressBar::foregroundColourId, kProgressBarColour);
  mLookAndFeel->UseTypefaceFor(CurrentLanguage());
  juce::LookAndFeel::setDefaultLookAndFeel(mLookAndFeel.get());

  try {
    mMainWindow = std::make_unique<UpdaterWindow>(options.mProductSku, options.mServer, options.mAffinity,
                                                  options.mInstalledVersion, RunRulesOf(options));
    mMainWindow->StartUpdate();
  } catch (const std::exception& error) {
    // Such as a server address that cannot be parsed: a failed start, which
    // never restarts the product.
    std::cerr << "updater: the update cannot start: " << OneLine(error) << std::endl;
    setApplicationReturnValue(1);
    quit();
  }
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
  UseLanguage(kEnglish);
}

}  // namespace Morvane::Updater
