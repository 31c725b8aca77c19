#include "UpdaterWindow.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "CLog.h"
#include "UpdaterSettings.h"
#include "model/ProductStatus.h"
#include "platform/Module.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {
std::string ServerOrDefault(const std::string& server) { return server.empty() ? Settings::kDefaultServer : server; }

// Nothing can be updated: leave at once, before any window is shown.
[[noreturn]] void ExitNow() {
  std::cout.flush();
  std::_Exit(1);
}

// After the installer was launched, a download status means the install came
// back without running (its file failed verification) and the engine's
// refresh went back to what lies on disk: nothing will move it on.
bool IsInstallAbandoned(uint32_t status) {
  return status == UM::UpdateNeeded || status == UM::DownloadPaused || status == UM::DownloadInterrupted ||
         status == UM::InstallerAvailable;
}
}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, true) {}

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton, true),
      mPanel(
          "main", [this] { LaunchInstaller(); }, [this] { closeButtonPressed(); }),
      mManager("", ServerOrDefault(server), {}),
      mSku(sku) {
  if (!affinity.empty()) mManager.SetRequestHeaders({{Settings::kAffinityHeader, affinity}});
}

UpdaterWindow::~UpdaterWindow() { StopUpdate(); }

void UpdaterWindow::closeButtonPressed() { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

void UpdaterWindow::StopUpdate() {
  stopTimer();
  mManager.RemoveListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));
}

void UpdaterWindow::StartUpdate() {
  mPanel.setBounds(0, 0, 500, 120);
  setBackgroundColour(juce::Colour(0xFFF7F7F7));
  mInterruptionCount = 0;

  UM::ProductDescription local;
  local.mId = mSku;
  local.mType = mProductType;
  local.mName = mSku;
  local.mVersion = "0.0";
  mManager.AddProduct(local);
  mManager.AddListener(static_cast<IEventListener<UM::ProductChangedEvent>*>(this));

  try {
    const uint32_t status = mManager.GetProduct(Key()).mInstaller.mProductStatus;
    if (status == UM::Unknown || status == UM::Error) ExitNow();
  } catch (const std::out_of_range&) {
    ExitNow();
  }
  if (mManager.DownloadFolder().empty()) {
    FailWithoutDownloadFolder();
    return;
  }
  if (!LaunchWholeDownload(UM::kForceDownload)) ExitNow();

  mPanel.mMessage.setText("Downloading latest version...", juce::dontSendNotification);
  setUsingNativeTitleBar(false);
  setTitleBarHeight(46);
  if (auto* close = getCloseButton()) close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
  centreWithSize(500, 120 + 46);
  setTitleBarTextCentred(true);
  setVisible(true);
  setContentNonOwned(&mPanel, true);
  toFront(true);
  setAlwaysOnTop(true);
  startTimer(50);
}

bool UpdaterWindow::LaunchWholeDownload(int flags) {
  return mManager.LaunchDownload(Key(), flags, UM::kWholeDownload, UM::kWholeDownload);
}

bool UpdaterWindow::LaunchWholeInstall(bool silent) {
  return mManager.LaunchInstall(Key(), silent, UM::kNoInstallerArguments, UM::kDefaultTargetFolder,
                                UM::kEveryComponent);
}

void UpdaterWindow::Fail() {
  mPanel.mMessage.setText("Update failed.", juce::dontSendNotification);
  mCloseRequested = true;
  mRelaunchRequested = true;
}

void UpdaterWindow::FailWithoutDownloadFolder() {
  // The engine logged why; the user learns it here, as the window never shows.
  std::cerr << "updater: no usable Downloads folder, the update cannot be downloaded" << std::endl;
  Fail();
  closeButtonPressed();
}

void UpdaterWindow::ShowInstallFailed() {
  mPanel.mMessage.setText("Install failed.", juce::dontSendNotification);
  mPanel.ShowButtons(true);
}

void UpdaterWindow::ReportMissingProduct() {
  std::cout << "Error: Product " << mSku << " not found" << std::flush;
  Fail();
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
  CLog::Instance()->Log("download", CLog::Info, "ProductChangedEvent caught into UpdaterWindow for product:", mSku,
                        " status:", UM::StatusName(product->mInstaller.mProductStatus));
  React(*product);
}

void UpdaterWindow::React(UM::ProductInfo& product) {
  const uint32_t status = product.mInstaller.mProductStatus;
  switch (status) {
    case UM::UpdateNeeded:
    case UM::DownloadInProgress:
      mInterruptionCount = 0;
      mPanel.mMessage.setText("Downloading latest version...", juce::dontSendNotification);
      mPanel.mProgressValue = product.mDownloader->GetProgress();
      break;
    case UM::DownloadPaused:
    case UM::DownloadInterrupted:
      if (mInterruptionCount++ >= 5) {
        mPanel.mProgressValue = 0;
        Fail();
      } else {
        LaunchWholeDownload(UM::kResumeDownload);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      break;
    case UM::DownloadError:
    case UM::Error:
    case UM::InstallError:  // a failed installer can be retried interactively
      mPanel.mProgressValue = 0;
      if (mInstallerLaunched) {
        ShowInstallFailed();
      } else {
        Fail();
      }
      break;
    case UM::InstallerAvailable:
      if (mInstallerLaunched) break;
      mInstallerLaunched = true;
      LaunchWholeInstall(UM::kSilentInstall);
      mPanel.mMessage.setText("Install in progress...", juce::dontSendNotification);
      mPanel.mProgressValue = -1.0;
      break;
    case UM::InstallInProgress:
      // A retry from "Install failed." brings the bar back.
      mPanel.ShowButtons(false);
      mPanel.mMessage.setText("Install in progress...", juce::dontSendNotification);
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

void UpdaterWindow::timerCallback() {
  PaintPendingChangesUnderWine();
  mManager.PollProducts();
  mManager.ProcessCompletedInstalls();
  try {
    UM::ProductInfo& product = mManager.GetProduct(Key());
    const uint32_t status = product.mInstaller.mProductStatus;
    if (status == UM::DownloadInProgress) {
      mPanel.mProgressValue = product.mDownloader->GetProgress();
    } else if (status == UM::InstallInProgress) {
      const double progress = product.mInstaller.mInstallProgress;
      if (progress >= 0) mPanel.mProgressValue = progress;
    } else if (status == UM::DownloadError || status == UM::Error || IsFailedAfterLaunch(status)) {
      if (mInstallerLaunched) {
        ShowInstallFailed();
      } else {
        mCloseRequested = true;
        mRelaunchRequested = true;
      }
    }
  } catch (const std::out_of_range&) {
    ReportMissingProduct();
  }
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

bool UpdaterWindow::IsFailedAfterLaunch(uint32_t status) const {
  // A completed install ends the run; the engine's refresh after it changes nothing.
  if (!mInstallerLaunched || mCloseRequested) return false;
  return status == UM::InstallError || IsInstallAbandoned(status);
}

void UpdaterWindow::LaunchInstaller() {
  mManager.RefreshProduct(Key());
  if (LaunchWholeInstall(UM::kInteractiveInstall)) setAlwaysOnTop(false);
}

}  // namespace Morvane::Updater
