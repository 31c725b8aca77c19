// The "Auto Update" window: registers the product, downloads and installs it
// through the update engine, shows the progress, and decides whether the
// product is started again.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "EventSource.h"
#include "UpdateEvents.h"
#include "UpdaterPanel.h"
#include "manager/UpdateManager.h"

namespace Morvane::Updater {

// Thread rules: everything runs on the message thread; the manager delivers
// its events synchronously from the timer callback.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer {
 public:
  // Creates the manager for `server` (the built-in default when empty) and
  // sends `affinity`, when given, with every resources request.
  UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity);
  // Stops the timer and the listening, then destroys the manager.
  ~UpdaterWindow() override;

  // Asks the application to quit.
  void closeButtonPressed() override;
  // Adds the product, launches its download, shows the window and starts
  // the 50 ms timer. Ends the process with code 1 when nothing can be updated.
  virtual void StartUpdate();
  // Stops the timer and the listening.
  virtual void StopUpdate();

  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
  void timerCallback() override;
  // Runs the installer again with its own interface.
  void LaunchInstaller();

  // Read by the application at shutdown.
  bool mRelaunchRequested = false;
  bool mUpdateSucceeded = false;

  // For tests: the panel and the engine.
  UpdaterPanel& Panel() { return mPanel; }
  UpdateManager::UpdateManager& Manager() { return mManager; }

 private:
  // Never shown; kept for the framework's log output.
  class SecondaryWindow : public juce::DocumentWindow {
   public:
    SecondaryWindow();
    void closeButtonPressed() override { setVisible(false); }
  };

  UpdateManager::ProductKey Key() const { return {mSku, mProductType}; }
  // Launches the product's whole download (kForceDownload or kResumeDownload).
  bool LaunchWholeDownload(int flags);
  // Launches the product's installer with nothing added (kSilentInstall or
  // kInteractiveInstall).
  bool LaunchWholeInstall(bool silent);
  // "Update failed.": the product restarts with auto-update disabled.
  void Fail();
  // No usable Downloads folder: one line on standard error, then Fail() and quit.
  void FailWithoutDownloadFolder();
  // "Install failed.": the bar hidden, both buttons shown.
  void ShowInstallFailed();
  void ReportMissingProduct();
  // The installer was launched and `status` says the install is over without
  // success (an install error, or back to a download status).
  bool IsFailedAfterLaunch(uint32_t status) const;
  void React(UpdateManager::ProductInfo& product);
  // Paints what changed at once where the system never asks for it (Wine).
  void PaintPendingChangesUnderWine();

  UpdaterPanel mPanel;
  SecondaryWindow mLogWindow;
  UpdateManager::UpdateManager mManager;
  bool mCloseRequested = false;
  std::string mSku;
  std::string mProductType = "soft";
  bool mInstallerLaunched = false;
  int mInterruptionCount = 0;
};

}  // namespace Morvane::Updater
