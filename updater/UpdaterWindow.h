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

// What follows each product status is decided in one place (FollowStatus),
// reached only from the engine's events: the engine announces every status
// that ends a download or an install run.
// Thread rules: everything runs on the message thread; the manager delivers
// its events synchronously from the timer callback.
class UpdaterWindow : public juce::DocumentWindow,
                      public IEventListener<UpdateManager::ProductChangedEvent>,
                      public IEventListener<UpdateManager::InstallFinishedEvent>,
                      public juce::Timer {
 public:
  // Creates the manager for `server` (the built-in default when empty) and
  // sends `affinity`, when given, with every resources request. A release
  // not newer than `installedVersion` (when given) is up to date.
  UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                const std::string& installedVersion = std::string());
  // Stops the timer and the listening, then destroys the manager.
  ~UpdaterWindow() override;

  // Asks the application to quit.
  void closeButtonPressed() override;
  // Adds the product, launches its download, shows the window and starts
  // the 50 ms timer. Ends the process with code 1 when nothing can be updated;
  // quits at once, the product restarted as it was, when it is up to date.
  virtual void StartUpdate();
  // Stops the timer and the listening.
  virtual void StopUpdate();

  // The product changed: FollowStatus decides, unless the run's end is decided.
  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
  // The engine gave an install run back, after reading the product again
  // from disk: FollowStatus decides on what it found.
  void OnEvent(const UpdateManager::InstallFinishedEvent& event) override;
  // Lets the engine move on (its events arrive from here), moves the bar and
  // ends the run once that is decided. Decides nothing about statuses.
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
  // "Update failed." with the line naming `failure`'s cause: the product
  // restarts with auto-update disabled.
  void Fail(const UpdateManager::Failure& failure);
  // No usable Downloads folder: one line on standard error, then Fail() and quit.
  void FailWithoutDownloadFolder();
  // "Install failed." with the line naming `failure`'s cause: the bar
  // hidden, both buttons shown.
  void ShowInstallFailed(const UpdateManager::Failure& failure);
  // "Error: Product ... not found" on standard output, then Fail() (the
  // server no longer describes the product).
  void ReportMissingProduct();
  // The one place that decides what follows the product's status, from it,
  // whether the installer was launched and whether the engine still holds
  // that install. Called only from the events.
  void FollowStatus(UpdateManager::ProductInfo& product);
  // Once per run, when the release found on disk at the start was refused
  // (at install or at the end of its resume): fetches the whole release
  // again. False when already done or the launch fails.
  bool FetchAfresh();
  // Launches the silent install of the downloaded installer; "Install
  // failed." at once when the engine refuses it.
  void StartSilentInstall();
  // The bar follows the running download or install.
  void ShowProgress(const UpdateManager::ProductInfo& product);
  // Paints what changed at once where the system never asks for it (Wine).
  void PaintPendingChangesUnderWine();

  UpdaterPanel mPanel;
  SecondaryWindow mLogWindow;
  UpdateManager::UpdateManager mManager;
  bool mCloseRequested = false;
  std::string mSku;
  std::string mInstalledVersion;
  std::string mProductType = "soft";
  // An install was launched: a failure offers it again ("Install failed."),
  // and a download status no longer means a download.
  bool mInstallerLaunched = false;
  // The engine holds an install launched here, from its launch until it
  // gives the run back (InstallFinishedEvent).
  bool mInstallPending = false;
  // The run started from a release found on disk and has not fetched it afresh yet.
  bool mFreshFetchLeft = false;
  // Pauses and interruptions in a row; the sixth fails the update.
  int mInterruptionCount = 0;
};

}  // namespace Morvane::Updater
