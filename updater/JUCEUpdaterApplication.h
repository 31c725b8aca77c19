// The GUI framework's application object: start-up and shutdown order.
#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ProductRunLock.h"
#include "UpdaterLookAndFeel.h"
#include "UpdaterWindow.h"

namespace Morvane::Updater {

// Thread rules: every operation runs on the message thread.
class JUCEUpdaterApplication : public juce::JUCEApplication {
 public:
  JUCEUpdaterApplication() = default;

  const juce::String getApplicationName() override { return "Updater"; }
  const juce::String getApplicationVersion() override { return UPDATER_VERSION; }
  // Several updaters may run at once.
  bool moreThanOneInstanceAllowed() override { return true; }

  // Parses the command line (the framework's copy is ignored), installs the
  // look-and-feel and starts the update. Without a reachable display, or when
  // the start throws, it reports so on standard error and quits with exit
  // code 1. Takes the product's run lock first, stopping a background
  // download of the product; when it cannot, the update fails (the product
  // restarts with auto-update disabled).
  void initialise(const juce::String& commandLine) override;
  // Hands the window's outcome to the relaunch decision and tears down.
  void shutdown() override;

  void anotherInstanceStarted(const juce::String&) override {}
  void systemRequestedQuit() override { quit(); }
  void suspended() override {}
  void resumed() override {}
  void unhandledException(const std::exception*, const juce::String&, int) override {}
  void memoryWarningReceived() override {}
  bool backButtonPressed() override { return false; }

 private:
  std::unique_ptr<UpdaterWindow> mMainWindow;
  std::unique_ptr<UpdaterLookAndFeel> mLookAndFeel;
  // Held for the whole run; the restarted product does not inherit it.
  std::unique_ptr<ProductRunLock> mRunLock;
};

}  // namespace Morvane::Updater
