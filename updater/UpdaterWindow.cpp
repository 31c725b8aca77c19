#include "UpdaterWindow.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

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
// Pauses and interruptions in a row that are resumed; the next one fails the update.
constexpr int kResumesBeforeFailing = 5;
constexpr std::chrono::milliseconds kResumeDelay(200);

std::string ServerOrDefault(const std::string& server) { return server.empty() ? Settings::kDefaultServer : server; }

// Nothing can be updated: leave at once, before any window is shown.
[[noreturn]] void ExitNow() {
  std::cout.flush();
  std::_Exit(1);
}

// A download status after the installer's launch: once the engine has given
// the run back, the install came back without running (its file failed
// verification) and the engine's refresh went back to what lies on disk;
// nothing will move it on.
bool IsInstallAbandoned(uint32_t status) {
  return status == UM::UpdateNeeded || status == UM::DownloadPaused || status == UM::DownloadInterrupted ||
         status == UM::InstallerAvailable;
}
}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, kAddToDesktop) {}

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                             const std::string& installedVersion)
    : juce::DocumentWindow(Translated(Texts::kTitle), juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton,
                           kAddToDesktop),
      mPanel(
          "main", [this] { LaunchInstaller(); }, [this] { closeButtonPressed(); }),
      mManager("", ServerOrDefault(server), {}),
      mSku(sku),
      mInstalledVersion(installedVersion) {
  if (!affinity.empty()) mManager.SetRequestHeaders({{Settings::kAffinityHeader, affinity}});
}

UpdaterWindow::~UpdaterWindow() { StopUpdate(); }

void UpdaterWindow::closeButtonPressed() { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

void UpdaterWindow::StopUpdate() {
  stopTimer();
  mManager.RemoveListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));
  mManager.RemoveListener(static_cast<IEventListener<UM::InstallFinishedEvent>*>(this));
}

void UpdaterWindow::StartUpdate() {
  // As wide as the longest text of the language needs.
  const int width = UpdaterPanel::WidthForCurrentLanguage();
  mPanel.setBounds(0, 0, width, 120);
  setBackgroundColour(juce::Colour(0xFFF7F7F7));
  mInterruptionCount = 0;

  mManager.AddProduct(UM::ProductDescription::Local(mSku, mProductType, mInstalledVersion));
  mManager.AddListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));
  mManager.AddListener(static_cast<IEventListener<UM::InstallFinishedEvent>*>(this));

  try {
    const uint32_t status = mManager.GetProduct(Key()).mInstaller.mProductStatus;
    if (status == UM::Unknown || status == UM::Error) ExitNow();
    const UM::ProductDescription& d = mManager.GetProduct(Key()).mDescription;
    // Up to date by the product's word, or by what this updater installed
    // before; an older release refused stays a failed update.
    if (status == UM::UpToDate && (!mInstalledVersion.empty() || d.mReleaseRefusal.empty())) {
      CLog::Instance()->Log("update_manager", CLog::Notice, "Release ", LogText(d.mLatestVersion), " of ",
                            LogText(mSku), " is not newer than the installed ", LogText(d.mVersion), ": up to date");
      mRelaunchRequested = true;
      mUpdateSucceeded = true;
      mCloseRequested = true;
      closeButtonPressed();
      return;
    }
  } catch (const std::out_of_range&) {
    ExitNow();
  }
  if (mManager.DownloadFolder().empty()) {
    FailWithoutDownloadFolder();
    return;
  }
  // A release fetched in the background is installed (it is checked again
  // first), a partial one resumed; anything else is fetched afresh.
  const UM::ProductInfo& product = mManager.GetProduct(Key());
  const uint32_t found = product.mInstaller.mProductStatus;
  const bool refused = !product.mDescription.mReleaseRefusal.empty();
  const bool installFound = found == UM::InstallerAvailable && !refused;
  const bool resumeFound = (found == UM::DownloadPaused || found == UM::DownloadInterrupted) && !refused;
  mFreshFetchLeft = installFound || resumeFound;
  if (!installFound && !LaunchWholeDownload(resumeFound ? UM::kResumeDownload : UM::kForceDownload)) ExitNow();

  mPanel.mMessage.setText(Translated(Texts::kDownloading), juce::dontSendNotification);
  setUsingNativeTitleBar(false);
  setTitleBarHeight(46);
  if (auto* close = getCloseButton()) close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
  centreWithSize(width, 120 + 46);
  setTitleBarTextCentred(true);
  setVisible(true);
  setContentNonOwned(&mPanel, kResizeToFitContent);
  toFront(kTakeKeyboardFocus);
  setAlwaysOnTop(true);
  startTimer(50);
  if (installFound) StartSilentInstall();
}

bool UpdaterWindow::FetchAfresh() {
  if (!mFreshFetchLeft) return false;
  mFreshFetchLeft = false;
  CLog::Instance()->Log("download", CLog::Warning, "The release found on disk was refused; fetching it again");
  mInstallerLaunched = false;
  mInterruptionCount = 0;
  mPanel.ShowButtons(kHideButtons);
  mPanel.mMessage.setText("Downloading latest version...", juce::dontSendNotification);
  mPanel.mProgressValue = 0;
  // Forcing removes the refused file and its confirm file first.
  return LaunchWholeDownload(UM::kForceDownload);
}

bool UpdaterWindow::LaunchWholeDownload(int flags) {
  return mManager.LaunchDownload(Key(), flags, UM::kWholeDownload, UM::kWholeDownload);
}

bool UpdaterWindow::LaunchWholeInstall(bool silent) {
  return mManager.LaunchInstall(Key(), silent, UM::kNoInstallerArguments, UM::kDefaultTargetFolder,
                                UM::kEveryComponent);
}

void UpdaterWindow::Fail(const UM::Failure& failure) {
  CLog::Instance()->Log("download", CLog::Info, "Update of ", mSku,
                        " failed: ", UM::FailureReasonName(failure.mReason));
  mPanel.mMessage.setText(Translated(Texts::kUpdateFailed), juce::dontSendNotification);
  mPanel.ShowReason(ReasonLine(failure));
  mCloseRequested = true;
  mRelaunchRequested = true;
}

void UpdaterWindow::FailWithoutDownloadFolder() {
  // The engine logged why; the user learns it here, as the window never shows.
  std::cerr << "updater: no usable Downloads folder, the update cannot be downloaded" << std::endl;
  Fail({UM::FailureReason::NoDownloadFolder});
  closeButtonPressed();
}

void UpdaterWindow::ShowInstallFailed(const UM::Failure& failure) {
  CLog::Instance()->Log(
      "install", CLog::Info, "Install of ", mSku, " failed: ", UM::FailureReasonName(failure.mReason),
      failure.mReason == UM::FailureReason::InstallerExitCode ? " " : "",
      failure.mReason == UM::FailureReason::InstallerExitCode ? std::to_string(failure.mExitCode) : std::string());
  mPanel.mMessage.setText(Translated(Texts::kInstallFailed), juce::dontSendNotification);
  mPanel.ShowReason(ReasonLine(failure));
  mPanel.ShowButtons(kShowButtons);
}

void UpdaterWindow::ReportMissingProduct() {
  std::cout << "Error: Product " << mSku << " not found" << std::flush;
  Fail({UM::FailureReason::ServerUnreachable});
}

void UpdaterWindow::OnEvent(const UM::ProductChangedEvent&) {
  // Once the run's end is decided, later changes (the refresh after the
  // install, the cancel that deletes the download) change nothing.
  if (mCloseRequested) return;
  UM::ProductInfo* product = nullptr;
  try {
    product = &mManager.GetProduct(Key());
  } catch (const std::out_of_range&) {
    ReportMissingProduct();
    return;
  }
  CLog::Instance()->Log("download", CLog::Info,
                        "ProductChangedEvent caught into UpdaterWindow for product:", LogText(mSku),
                        " status:", UM::StatusName(product->mInstaller.mProductStatus));
  FollowStatus(*product);
}

void UpdaterWindow::OnEvent(const UM::InstallFinishedEvent&) {
  mInstallPending = false;
  if (mCloseRequested) return;
  // The engine read the product again after the run without announcing the
  // status it found: an install that never ran is only seen here. A missing
  // product is reported by the next tick.
  try {
    FollowStatus(mManager.GetProduct(Key()));
  } catch (const std::out_of_range&) {
  }
}

void UpdaterWindow::FollowStatus(UM::ProductInfo& product) {
  const uint32_t status = product.mInstaller.mProductStatus;
  if (mInstallerLaunched && IsInstallAbandoned(status)) {
    // While the engine holds the install, such a status is an earlier
    // report repeated; once it gave the run back, the install is over.
    if (!mInstallPending && !FetchAfresh()) ShowInstallFailed(product.mInstaller.mFailure);
    return;
  }
  switch (status) {
    case UM::UpdateNeeded:
    case UM::DownloadInProgress:
      mInterruptionCount = 0;
      mPanel.mMessage.setText(Translated(Texts::kDownloading), juce::dontSendNotification);
      mPanel.mProgressValue = product.mDownloader->GetProgress();
      break;
    case UM::DownloadPaused:
    case UM::DownloadInterrupted:
      if (mInterruptionCount++ >= kResumesBeforeFailing) {
        mPanel.mProgressValue = 0;
        Fail({UM::FailureReason::DownloadBrokeOff});
      } else {
        LaunchWholeDownload(UM::kResumeDownload);
        std::this_thread::sleep_for(kResumeDelay);
      }
      break;
    case UM::DownloadError:
      // A resumed partial file that fails verification is removed by the
      // downloader; the whole release is fetched once more.
      if (!mInstallerLaunched && FetchAfresh()) break;
      [[fallthrough]];
    case UM::Error:
    case UM::InstallError:  // a failed installer can be retried interactively
      mPanel.mProgressValue = 0;
      if (mInstallerLaunched) {
        ShowInstallFailed(product.mInstaller.mFailure);
      } else {
        Fail(product.mInstaller.mFailure);
      }
      break;
    case UM::InstallerAvailable:
      StartSilentInstall();
      break;
    case UM::InstallInProgress:
      // A retry from "Install failed." brings the bar back.
      mPanel.ShowButtons(kHideButtons);
      mPanel.ShowReason({});
      mPanel.mMessage.setText(Translated(Texts::kInstalling), juce::dontSendNotification);
      mPanel.mProgressValue = product.mInstaller.mInstallProgress;
      break;
    case UM::InstallComplete:
      mManager.CancelDownload(Key());
      mRelaunchRequested = true;
      mUpdateSucceeded = true;
      mCloseRequested = true;
      closeButtonPressed();
      break;
    default:
      std::cout << "Update status not handled: " << status << std::flush;
      break;
  }
}

void UpdaterWindow::StartSilentInstall() {
  mInstallerLaunched = true;
  mInstallPending = LaunchWholeInstall(UM::kSilentInstall);
  mPanel.mMessage.setText(Translated(Texts::kInstalling), juce::dontSendNotification);
  mPanel.mProgressValue = -1.0;
  if (!mInstallPending) {
    try {
      ShowInstallFailed(mManager.GetProduct(Key()).mInstaller.mFailure);
    } catch (const std::out_of_range&) {
      ShowInstallFailed({});
    }
  }
}

void UpdaterWindow::timerCallback() {
  PaintPendingChangesUnderWine();
  mManager.PollProducts();
  mManager.ProcessCompletedInstalls();
  try {
    ShowProgress(mManager.GetProduct(Key()));
  } catch (const std::out_of_range&) {
    ReportMissingProduct();
  }
  if (mCloseRequested) closeButtonPressed();
}

void UpdaterWindow::ShowProgress(const UM::ProductInfo& product) {
  const uint32_t status = product.mInstaller.mProductStatus;
  if (status == UM::DownloadInProgress) {
    mPanel.mProgressValue = product.mDownloader->GetProgress();
  } else if (status == UM::InstallInProgress) {
    const double progress = product.mInstaller.mInstallProgress;
    if (progress >= 0) mPanel.mProgressValue = progress;
  }
}

void UpdaterWindow::PaintPendingChangesUnderWine() {
  // Wine's display driver never signals the vertical blank that the
  // framework waits for before painting on Windows, so the window would keep
  // its first picture; the timer paints instead.
  static const bool underWine = Platform::IsRunningUnderWine();
  if (!underWine) return;
  if (auto* peer = getPeer()) peer->performAnyPendingRepaintsNow();
}

void UpdaterWindow::LaunchInstaller() {
  mManager.RefreshProduct(Key());
  if (!LaunchWholeInstall(UM::kInteractiveInstall)) return;
  mInstallPending = true;
  setAlwaysOnTop(false);
}

}  // namespace Morvane::Updater
