/*
 * Carries an update through from registering the product to asking the application to quit.
 * StartUpdate, the engine's events, the timer tick and the resume timer each take a fresh result
 * from the run and pass it to Render, the one place where steps are carried out. A launch made
 * there is reported back to the run, whose answer is rendered in the same call. ShowWindow starts
 * the timer that polls the engine, so the polling here begins only once the window is shown. The
 * end of a run is noted in mCloseRequested, which the tick reads last.
 */
#include "UpdaterWindow.h"

#include <cstdlib>
#include <iostream>

#include "CLog.h"
#include "LogText.h"
#include "Translations.h"
#include "UpdaterSettings.h"
#include "WindowTexts.h"
#include "platform/Module.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {
// The framework's window flags, named.
constexpr bool kAddToDesktop = true;
constexpr bool kResizeToFitContent = true;
constexpr bool kTakeKeyboardFocus = true;

std::string ServerOrDefault(const std::string& server) { return server.empty() ? Settings::kDefaultServer : server; }

// Nothing can be updated: leave at once, before any window is shown.
[[noreturn]] void ExitNow() {
  // std::_Exit runs no destructors and need not flush streams, so pending output is written out
  // first.
  std::cout.flush();
  std::_Exit(1);
}

}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, kAddToDesktop) {}

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                             const std::string& installedVersion, RunRules rules)
    : juce::DocumentWindow(Translated(Texts::kTitle), juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton,
                           kAddToDesktop),
      mPanel(
          "main", [this] { LaunchInstaller(); }, [this] { closeButtonPressed(); }),
      mManager("", ServerOrDefault(server), {}),
      mSku(sku),
      mInstalledVersion(installedVersion),
      mRun(RunMode::Update, !installedVersion.empty(), std::move(rules)),
      mResumeTimer([this] { Render(mRun.ResumeDue()); }) {
  // A person waits for this run: a busy server should serve it first.
  UM::UpdateManager::Headers headers = {{Settings::kInteractivityHeader, Settings::kForeground}};
  // Handed over before the affinity is added, so that header goes only into the request headers
  // set below.
  mManager.SetDownloadHeaders(headers);
  if (!affinity.empty()) headers[Settings::kAffinityHeader] = affinity;
  mManager.SetRequestHeaders(headers);
}

// The body runs before the members are destroyed, so the listeners are removed while the manager
// still exists. From a destructor the virtual call reaches this class's StopUpdate, not an
// override.
UpdaterWindow::~UpdaterWindow() { StopUpdate(); }

void UpdaterWindow::closeButtonPressed() { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

void UpdaterWindow::StopUpdate() {
  stopTimer();
  mResumeTimer.stopTimer();
  // The window is a listener for two event types; the cast picks the one to remove. It must match
  // the cast used when adding.
  mManager.RemoveListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));
  mManager.RemoveListener(static_cast<IEventListener<UM::InstallFinishedEvent>*>(this));
}

void UpdaterWindow::StartUpdate() {
  // As wide as the longest text of the language needs.
  mPanel.setBounds(0, 0, UpdaterPanel::WidthForCurrentLanguage(), 120);
  setBackgroundColour(juce::Colour(0xFFF7F7F7));
  // Turned off by the administrator: nothing is asked of the server.
  const RunAction begin = mRun.Begin(mSku);
  if (begin.mStep != RunStep::Nothing) {
    Render(begin);
    return;
  }
  // The product is registered before the snapshot is taken, and the listeners are added before the
  // run starts, so changes caused by the first launch already reach OnEvent.
  mManager.AddProduct(UM::ProductDescription::Local(mSku, mProductType, mInstalledVersion));
  mManager.AddListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));
  mManager.AddListener(static_cast<IEventListener<UM::InstallFinishedEvent>*>(this));
  Render(mRun.Start(Snapshot()));
}

// The action is a copy that the loop overwrites: after a launch, the run's answer replaces it and
// "continue" goes round again. If StartDownload is answered with ShowDownloading, the second pass
// shows the window and returns.
void UpdaterWindow::Render(RunAction action) {
  // A launch is answered by the engine at once; the run decides on that answer.
  for (;;) {
    switch (action.mStep) {
      case RunStep::Nothing:
        return;
      case RunStep::Abandon:
        ExitNow();
      case RunStep::Skip:
        CLog::Instance()->Log("update_manager", CLog::Notice, action.mLogLine);
        mRelaunchRequested = true;
        mUpdateSucceeded = true;
        mCloseRequested = true;
        closeButtonPressed();
        return;
      case RunStep::StartDownload: {
        const bool launched = LaunchWholeDownload(action.mForce ? UM::kForceDownload : UM::kResumeDownload);
        action = mRun.Launched(launched, Snapshot());
        continue;
      }
      case RunStep::ResumeLater:
        // A busy server's wait says so; any other resume keeps the line as it is.
        if (action.mText == TextId::ServerBusy) ShowStatus(action);
        // Returns at once; when the delay is over, the function given in the constructor renders
        // ResumeDue. Starting a running timer restarts it, so at most one resume is pending.
        mResumeTimer.startTimer(static_cast<int>(action.mDelay.count()));
        return;
      case RunStep::FetchAfresh: {
        CLog::Instance()->Log("download", CLog::Warning, action.mLogLine);
        mPanel.ShowButtons(kHideButtons);
        ShowStatus(action);
        // Forcing removes the refused file and its confirm file first.
        const bool launched = LaunchWholeDownload(UM::kForceDownload);
        action = mRun.Launched(launched, Snapshot());
        continue;
      }
      case RunStep::StartInstall: {
        ShowStatus(action);
        ShowWindow();
        const bool launched = LaunchWholeInstall(UM::kSilentInstall);
        action = mRun.Launched(launched, Snapshot());
        continue;
      }
      case RunStep::ShowDownloading:
        ShowStatus(action);
        ShowWindow();
        return;
      case RunStep::ShowInstalling:
        // Undoes what ShowInstallFailed put on screen, for an installer that is run again after a
        // failure.
        mPanel.ShowButtons(kHideButtons);
        mPanel.ShowReason({});
        ShowStatus(action);
        return;
      case RunStep::ShowProgress:
        mPanel.mProgressValue = action.mProgress;
        return;
      case RunStep::UpdateFailed:
        Fail(action);
        return;
      case RunStep::InstallFailed:
        ShowInstallFailed(action);
        return;
      case RunStep::Finish:
        mManager.CancelDownload(Key());
        // The result flags are set before the quit request, because the application reads them at
        // shutdown.
        mRelaunchRequested = true;
        mUpdateSucceeded = true;
        mCloseRequested = true;
        closeButtonPressed();
        return;
      case RunStep::ReportUnhandled:
        std::cout << "Update status not handled: " << action.mStatus << std::flush;
        return;
    }
    // Reached only by a step value without a case; without this return the loop would never end.
    return;
  }
}

bool UpdaterWindow::LaunchWholeDownload(int flags) {
  return mManager.LaunchDownload(Key(), flags, UM::kWholeDownload, UM::kWholeDownload);
}

bool UpdaterWindow::LaunchWholeInstall(bool silent) {
  return mManager.LaunchInstall(Key(), silent, UM::kNoInstallerArguments, UM::kDefaultTargetFolder,
                                UM::kEveryComponent);
}

void UpdaterWindow::ShowStatus(const RunAction& action) {
  mPanel.mMessage.setText(Translated(action.mText), juce::dontSendNotification);
  mPanel.mProgressValue = action.mProgress;
}

void UpdaterWindow::ShowWindow() {
  if (mShown) return;
  mShown = true;
  const int width = mPanel.getWidth();
  setUsingNativeTitleBar(false);
  setTitleBarHeight(46);
  if (auto* close = getCloseButton()) close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
  // The panel's 120 plus the title bar's 46 make a window 166 high. The width is the one
  // StartUpdate gave the panel, so that must have run first.
  centreWithSize(width, 120 + 46);
  setTitleBarTextCentred(true);
  setVisible(true);
  setContentNonOwned(&mPanel, kResizeToFitContent);
  toFront(kTakeKeyboardFocus);
  setAlwaysOnTop(true);
  startTimer(50);
}

void UpdaterWindow::Fail(const RunAction& action) {
  if (action.mCause == RunCause::ProductMissing) std::cout << "Error: Product " << mSku << " not found" << std::flush;
  CLog::Instance()->Log("download", CLog::Info, "Update of ", LogText(mSku),
                        " failed: ", UM::FailureReasonName(action.mFailure.mReason));
  ShowStatus(action);
  mPanel.ShowReason(ReasonLine(action.mFailure));
  mCloseRequested = true;
  mRelaunchRequested = true;
  // The lookup can find nothing, for instance when the product is missing, so the result is tested
  // before its files are deleted.
  if (action.mDiscardDownloads)
    if (UM::ProductInfo* product = mManager.FindProduct(Key())) mManager.DeleteDownloadedFiles(*product);
  if (action.mCause == RunCause::NoDownloadFolder) {
    // The engine logged why; the user learns it here, as the window never shows.
    std::cerr << "updater: no usable Downloads folder, the update cannot be downloaded" << std::endl;
    // The quit is requested here because ShowWindow is not called on this path, and without its
    // timer no tick would read mCloseRequested.
    closeButtonPressed();
    return;
  }
  // The cause stays on screen until the next tick ends the run.
  ShowWindow();
}

// Unlike Fail, this leaves mCloseRequested alone, so the window stays until the user picks a
// button. The exit code is logged only for InstallerExitCode; other reasons add empty strings.
void UpdaterWindow::ShowInstallFailed(const RunAction& action) {
  const UM::Failure& failure = action.mFailure;
  CLog::Instance()->Log(
      "install", CLog::Info, "Install of ", LogText(mSku), " failed: ", UM::FailureReasonName(failure.mReason),
      failure.mReason == UM::FailureReason::InstallerExitCode ? " " : "",
      failure.mReason == UM::FailureReason::InstallerExitCode ? std::to_string(failure.mExitCode) : std::string());
  mPanel.mMessage.setText(Translated(action.mText), juce::dontSendNotification);
  mPanel.ShowReason(ReasonLine(failure));
  mPanel.ShowButtons(kShowButtons);
}

// The event's content is ignored; the snapshot gives the current state. The run is told even when
// nothing is logged.
void UpdaterWindow::OnEvent(const UM::ProductChangedEvent&) {
  const RunSnapshot product = Snapshot();
  if (product.mKnown && !mRun.HasEnded())
    CLog::Instance()->Log("download", CLog::Info,
                          "ProductChangedEvent caught into UpdaterWindow for product:", LogText(mSku),
                          " status:", UM::StatusName(product.mStatus));
  Render(mRun.Changed(product));
}

void UpdaterWindow::OnEvent(const UM::InstallFinishedEvent&) { Render(mRun.InstallReturned(Snapshot())); }

// Polling delivers events synchronously, so Render may already have run several times before Tick.
// The close flag is read last to catch a decision from any of these steps.
void UpdaterWindow::timerCallback() {
  PaintPendingChangesUnderWine();
  mManager.PollProducts();
  mManager.ProcessCompletedInstalls();
  Render(mRun.Tick(Snapshot()));
  if (mCloseRequested) closeButtonPressed();
}

void UpdaterWindow::PaintPendingChangesUnderWine() {
  // Wine's display driver never signals the vertical blank that the
  // framework waits for before painting on Windows, so the window would keep
  // its first picture; the timer paints instead.
  static const bool underWine = Platform::IsRunningUnderWine();
  if (!underWine) return;
  if (auto* peer = getPeer()) peer->performAnyPendingRepaintsNow();
}

// If the launch fails, nothing changes and the buttons stay for another try. After a launch the
// window gives up its place on top, so it does not cover the installer's own interface.
void UpdaterWindow::LaunchInstaller() {
  // What the refresh finds is not needed: the install's events tell.
  static_cast<void>(mManager.RefreshProduct(Key()));
  if (!LaunchWholeInstall(UM::kInteractiveInstall)) return;
  mRun.InteractiveInstallLaunched();
  setAlwaysOnTop(false);
}

}  // namespace Morvane::Updater
