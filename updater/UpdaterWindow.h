// The "Auto Update" window: registers the product with the update engine,
// shows the progress, and carries out what the run decides.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <utility>

#include "EngineSnapshot.h"
#include "EventSource.h"
#include "UpdateEvents.h"
#include "UpdateRun.h"
#include "UpdaterPanel.h"
#include "manager/UpdateManager.h"

namespace Morvane::Updater {

// The window renders what the run (UpdateRun) decides: it reports every
// change of the engine to the run and carries out the action it gets back.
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
  // `rules`: what the administrator's policy asks of the run.
  UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                const std::string& installedVersion = std::string(), RunRules rules = {});
  // Stops the timers and the listening, then destroys the manager.
  ~UpdaterWindow() override;

  // Asks the application to quit.
  void closeButtonPressed() override;
  // Adds the product and renders what the run decides on it: usually the
  // download launched, the window shown and the 50 ms timer started. Ends the
  // process with code 1 when nothing can be updated.
  virtual void StartUpdate();
  // Stops the timers and the listening.
  virtual void StopUpdate();

  // The product changed: the run decides.
  void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
  // The engine gave an install run back: the run decides on what it found.
  void OnEvent(const UpdateManager::InstallFinishedEvent& event) override;
  // Lets the engine move on (its events arrive from here), moves the bar and
  // ends the run once that is decided.
  void timerCallback() override;
  // Runs the installer again with its own interface.
  void LaunchInstaller();

  // Read by the application at shutdown.
  bool mRelaunchRequested = false;
  bool mUpdateSucceeded = false;

  // For tests: the panel, the engine, and the actions as the run gives them.
  UpdaterPanel& Panel() { return mPanel; }
  UpdateManager::UpdateManager& Manager() { return mManager; }
  void Render(RunAction action);

 private:
  // Never shown; kept for the framework's log output.
  class SecondaryWindow : public juce::DocumentWindow {
   public:
    SecondaryWindow();
    void closeButtonPressed() override { setVisible(false); }
  };

  // Calls its function once when its delay is over, on the message thread.
  class OneShotTimer : public juce::Timer {
   public:
    explicit OneShotTimer(std::function<void()> due) : mDue(std::move(due)) {}
    ~OneShotTimer() override { stopTimer(); }
    void timerCallback() override {
      stopTimer();
      mDue();
    }

   private:
    std::function<void()> mDue;
  };

  UpdateManager::ProductKey Key() const { return {mSku, mProductType}; }
  RunSnapshot Snapshot() { return SnapshotOf(mManager, Key()); }
  // Launches the product's whole download (kForceDownload or kResumeDownload).
  [[nodiscard]] bool LaunchWholeDownload(int flags);
  // Launches the product's installer with nothing added (kSilentInstall or
  // kInteractiveInstall).
  [[nodiscard]] bool LaunchWholeInstall(bool silent);
  // The action's status line and bar.
  void ShowStatus(const RunAction& action);
  // Sizes, shows and brings the window to the front, then starts the timer; once.
  void ShowWindow();
  // "Update failed." with the line naming the cause: the product restarts
  // with auto-update disabled, at the end of the tick.
  void Fail(const RunAction& action);
  // "Install failed." with the line naming the cause: the bar hidden, both
  // buttons shown.
  void ShowInstallFailed(const RunAction& action);
  // Paints what changed at once where the system never asks for it (Wine).
  void PaintPendingChangesUnderWine();

  UpdaterPanel mPanel;
  SecondaryWindow mLogWindow;
  UpdateManager::UpdateManager mManager;
  std::string mSku;
  std::string mInstalledVersion;
  std::string mProductType = "soft";
  UpdateRun mRun;
  // A resume waits on it, never on the message thread.
  OneShotTimer mResumeTimer;
  // The run has ended: the timer callback closes the window.
  bool mCloseRequested = false;
  bool mShown = false;
};

}  // namespace Morvane::Updater
