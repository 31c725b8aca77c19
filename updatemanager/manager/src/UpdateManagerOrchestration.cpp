// Launching, watching and finishing downloads and installs.
#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "download/ConfirmFile.h"
#include "install/InstallThread.h"
#include "manager/UpdateManager.h"
#include "model/ProductStatus.h"
#include "resources/Rollout.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
// Moves products through download, install and uninstall, with the mProductStatus of each
// product's Installer as the state that the steps share. A download starts at once and is then
// followed by polling its downloader, while an install is only prepared, and the next poll hands
// it to InstallThread. PollProducts therefore has to be called again and again, or statuses stand
// still. Finished jobs come back through ProcessCompletedInstalls, which records the version,
// refreshes the product and sends the final event. The entry points check that they run on the
// owner thread, as they change product state without taking a lock.
const char* const kCategory = "update_manager";

CLog* Log() { return CLog::Instance(); }

// A path in double quotes, with '&' before any embedded '"' or '&'.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The text a"b&c comes out as "a&"b&&c", so a quote inside the path cannot be taken for the
  // closing one.
  for (char c : text) {
    if (c == '"' || c == '&') out += '&';
    out += c;
  }
  return out + "\"";
}

// Removes a file; true when it is gone (or was never there).
bool RemoveIfPresent(const fs::path& path) {
  // The error_code overload keeps a locked or protected file from throwing; the caller gets false
  // instead.
  boost::system::error_code error;
  fs::remove(path, error);
  return !error || error == boost::system::errc::no_such_file_or_directory;
}

// What each operation logs when its product is unknown.
const UpdateManager::MissingProductLine kLaunchingDownload{CLog::Error, "Could not find product info for ",
                                                           " while launching download"};
const UpdateManager::MissingProductLine kStoppingDownload{CLog::Error, "Could not find product info for ",
                                                          " while stopping download"};
const UpdateManager::MissingProductLine kCancellingDownload{CLog::Error, "Could not cancel download for ",
                                                            ": product info not found"};
const UpdateManager::MissingProductLine kLaunchingInstall{CLog::Warning, "Could not find product info for ",
                                                          " while launching install"};
const UpdateManager::MissingProductLine kProcessingInstall{CLog::Error, " Could not find product information for ",
                                                           " to process completed installer"};
}  // namespace

// The id is logged between the two halves of the message, and the null result is passed on, so
// callers only have to test the pointer and leave.
ProductInfo* UpdateManager::FindOrLog(const ProductKey& key, const MissingProductLine& missing) {
  ProductInfo* product = Find(key);
  if (!product) Log()->Log(kCategory, missing.mLevel, missing.mBefore, LogText(key.mId), missing.mAfter);
  return product;
}

bool UpdateManager::LaunchDownload(const ProductKey& key, int flags, const std::string&, const std::string&) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProductInfo* product = FindOrLog(key, kLaunchingDownload);
  if (!product) return false;
  // Cleared before the first check that can fail, so a reason left by an earlier run is not shown
  // for this one.
  product->mInstaller.mFailure = {};
  if (mDownloadFolder.empty()) {
    Log()->Log(kCategory, CLog::Error, "Can't launch download for ", LogText(key.mId), ": no usable Downloads folder");
    product->mInstaller.mFailure = {FailureReason::NoDownloadFolder};
    return false;
  }
  // The stored status may be older than the files on disk, so it is worked out again before
  // anything is decided on it.
  ComputeStatus(*product);
  uint32_t status = product->mInstaller.mProductStatus;
  const bool force = (flags & kForceDownload) != 0;
  // A failed or forced download starts over: its files are deleted and the status is read again,
  // because CancelDownload recomputes it. After an error without force, the new status still has
  // to pass the check below.
  if (status == DownloadError || force) {
    CancelDownload(key);
    status = product->mInstaller.mProductStatus;
  }
  const ProductDescription& d = product->mDescription;
  // The last comparison relies on the numeric order of the status values: InstallerAvailable and
  // everything above it refuse a new download. With force the whole check is skipped, so even a
  // product that is UpToDate is fetched again.
  if (!force &&
      (status == DownloadInProgress || status == Unknown || status == UpToDate || status >= InstallerAvailable)) {
    Log()->Log(kCategory, CLog::Warning, " Attempt to launch download for ", LogText(d.mName), " (", d.mType, "/",
               LogText(d.mId), ") but status is ", StatusName(status));
    return false;
  }
  // A refused release still returns true, because the failure is delivered later by polling, the
  // same way as that of a download that really ran.
  if (!d.mReleaseRefusal.empty()) {
    FailRefusedDownload(*product);
    return true;
  }
  if (!EnsureDownloadFolder(*product)) return false;
  Log()->Log(kCategory, CLog::Info, " Launch download for ", LogText(d.mName), " (", d.mType, "/", LogText(d.mId), ")");

  Installer& installer = product->mInstaller;
  if (installer.IsPatchInstall()) {
    ReadComponentInfo(*product);
    const std::vector<DownloadMessage> list = ComponentDownloads(*product);
    // The list is empty when each component is up to date or none of the others has an entry in
    // the description. The status is then left as computed above, so polling does not wait for a
    // download that never began.
    if (list.empty()) {
      Log()->Log(kCategory, CLog::Error, "Can't start downloading components for product ", LogText(d.mName),
                 ": no components to install.'");
      return false;
    }
    // Headers and clock have to be in place before the start call, since the download begins with
    // whatever the downloader holds then.
    UseDownloadSettings(*product->mDownloader);
    product->mDownloader->StartComponents(list);
    // The install uses what this download fetches, whatever mSilent says by then.
    installer.mDownloadKind = Installer::DownloadKind::Components;
  } else {
    DownloadMessage message;
    message.mUrl = installer.mInstallerUrl;
    message.mFilePath = installer.mInstallerPath.string();
    message.mExpectedChecksum = d.mInstallerChecksum;
    message.mExpectedSha256 = d.mInstallerSha256;
    message.mExpectedSize = static_cast<int64_t>(d.mInstallerSize);
    // Bytes already fetched become the starting position, so a partial file can be continued
    // instead of fetched from zero.
    message.mStartingPosition = installer.mDownloadedBytes;
    UseDownloadSettings(*product->mDownloader);
    product->mDownloader->Start(message, kSingleFile);
    installer.mDownloadKind = Installer::DownloadKind::Installer;
  }
  // This status makes PollProduct call PollDownload; without it the downloader's result would not
  // be picked up there.
  installer.mProductStatus = DownloadInProgress;
  return true;
}

void UpdateManager::UseDownloadSettings(BackgroundDownloader& downloader) {
  downloader.mRequestHeaders = mDownloadHeaders;
  // The clock captures this manager by pointer, so the manager must outlive any use the downloader
  // makes of it.
  downloader.mClock = [this] { return Now(); };
}

void UpdateManager::FailRefusedDownload(ProductInfo& product) {
  // The refusal itself was logged when the answer was read.
  Log()->Log(kCategory, CLog::Info, " Download for ", LogText(product.mDescription.mId),
             " not started: release refused");
  BackgroundDownloader& downloader = *product.mDownloader;
  // Imitates a download that ran and failed. The old transfer is stopped first, then the reason is
  // stored before the Failed status, so that whoever sees Failed also finds its reason. With the
  // product set to DownloadInProgress, the next poll reads both, copies the reason into mFailure
  // and switches to DownloadError.
  downloader.Stop();
  downloader.mFailureReason = product.mDescription.RefusalReason();
  downloader.mStatus = DownloadStatus::Failed;
  product.mInstaller.mProductStatus = DownloadInProgress;
}

bool UpdateManager::EnsureDownloadFolder(const ProductInfo& product) {
  const fs::path folder = product.mInstaller.mInstallerPath.parent_path();
  boost::system::error_code error;
  // Only the last folder level is created. For /a/b/setup.exe that is /a/b, and only if /a is a
  // directory. With an empty folder, an existing one or a missing /a, the method returns true
  // without creating anything, so true does not promise that the folder exists.
  if (folder.empty() || fs::exists(folder, error) || !fs::is_directory(folder.parent_path(), error)) return true;
  if (fs::create_directory(folder, error)) return true;
  boost::system::error_code ignored;  // keeps `error` for the message below
  if (fs::exists(folder, ignored)) {
    Log()->Log(kCategory, CLog::Error, "Can't create download dir '", Quoted(folder.string()), "'.");
  } else {
    Log()->Log(kCategory, CLog::Error, "Can't create download dir '", Quoted(folder.string()), "': ", error.message());
  }
  return false;
}

std::vector<DownloadMessage> UpdateManager::ComponentDownloads(ProductInfo& product) {
  std::vector<DownloadMessage> list;
  // The total of bytes already on disk is dealt out over the components in list order. With 150
  // bytes and sizes 100, 80 and 50, the starting positions are 100, 50 and 0. This holds only if
  // the components are fetched in that same order.
  int64_t remaining = product.mInstaller.mDownloadedBytes;
  for (const InstallerComponent& component : product.mInstaller.mComponents) {
    if (component.state == UpToDate) continue;
    for (const ResourceComponent& entry : product.mDescription.mComponents) {
      // Components are matched to the description by URL alone. The first match wins and ends the
      // search; a component without a match is left out of the list.
      if (entry.mPermalink != component.url) continue;
      const int64_t size = static_cast<int64_t>(entry.mSize);
      DownloadMessage message;
      message.mUrl = entry.mPermalink;
      message.mFilePath = component.localPath.string();
      message.mExpectedChecksum = entry.mChecksum;
      message.mExpectedSha256 = entry.mSha256;
      message.mExpectedSize = size;
      // Capped at the component's size, so a finished component starts at its own end and stays in
      // the list.
      message.mStartingPosition = std::min(remaining, size);
      message.mHash = entry.mHash;
      list.push_back(message);
      // Held at zero, since a partly fetched component uses up the rest: 50 bytes left against a
      // size of 80 would otherwise give -30 as the next starting position.
      remaining = std::max<int64_t>(0, remaining - size);
      break;
    }
  }
  return list;
}

bool UpdateManager::StopDownload(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProductInfo* product = FindOrLog(key, kStoppingDownload);
  if (!product) return false;
  Log()->Log(kCategory, CLog::Info, "Stop download for ", LogText(product->mDescription.mName), " (",
             LogText(product->mDescription.mId), ")");
  // An interrupted product is switched here because PollProduct asks the downloader only while the
  // status is DownloadInProgress. A running download keeps its status for now and becomes
  // DownloadPaused when PollDownload sees the downloader paused.
  if (product->mInstaller.mProductStatus == DownloadInterrupted) product->mInstaller.mProductStatus = DownloadPaused;
  product->mDownloader->Stop();
  return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  Log()->Log(kCategory, CLog::Info, "Cancel download for product ", LogText(key.mId));
  // The downloader is told to stop before its files are deleted, so that it does not go on writing
  // to them.
  if (!StopDownload(key)) return false;
  ProductInfo* product = FindOrLog(key, kCancellingDownload);
  if (!product) return false;
  if (!DeleteDownloadedFiles(*product)) return false;
  // The files the old status was based on are gone. LaunchDownload reads the status again right
  // after this call and depends on the new value.
  ComputeStatus(*product);
  return true;
}

bool UpdateManager::DeleteDownloadedFiles(ProductInfo& product) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  for (const InstallerComponent& component : product.mInstaller.mComponents) {
    if (component.localPath.empty()) continue;
    // The confirm file goes only after its component is gone, so a component that could not be
    // deleted keeps its confirmation. Failures here do not change the result, which speaks for the
    // main installer and its confirm file.
    if (RemoveIfPresent(component.localPath)) RemoveIfPresent(ConfirmPathOf(component.localPath.string()));
  }
  const fs::path& installer = product.mInstaller.mInstallerPath;
  // Without a download folder nothing was downloaded (and "" is no file).
  if (installer.empty()) return true;
  // Both results are stored before they are combined, so the confirm file is tried even when the
  // installer could not be removed.
  const bool installerRemoved = RemoveIfPresent(installer);
  const bool confirmRemoved = RemoveIfPresent(ConfirmPathOf(installer.string()));
  return installerRemoved && confirmRemoved;
}

bool UpdateManager::LaunchInstall(const ProductKey& key, bool silent, const std::string& arguments,
                                  const std::string& targetFolder, const std::string& kindFilter) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProductInfo* product = FindOrLog(key, kLaunchingInstall);
  if (!product) return false;
  Installer& installer = product->mInstaller;
  const ProductDescription& d = product->mDescription;
  const uint32_t status = installer.mProductStatus;
  // Tested before the status, so a refused release reports its own reason even when no installer
  // has been downloaded.
  if (!d.mReleaseRefusal.empty()) {
    Log()->Log(kCategory, CLog::Warning, "Install of ", LogText(d.mName), " (", LogText(d.mId),
               ") refused: its release was refused");
    installer.mFailure = {d.RefusalReason()};
    return false;
  }
  // InstallError is accepted too, which lets a failed install be tried again without a new
  // download.
  if (status != InstallerAvailable && status != InstallError) {
    Log()->Log(kCategory, CLog::Warning, "Attempt to launch installer for ", LogText(d.mName), " (", LogText(d.mId),
               ") but installer is not available.");
    return false;
  }
  Log()->Log(kCategory, CLog::Info, "Launch download for ", LogText(d.mName), " (", LogText(d.mId), ")");
  installer.mSilent = silent;
  installer.mInstallerArguments = arguments;
  // An empty folder means no choice by the caller, and the product's default is used.
  installer.mTargetFolder = targetFolder.empty() ? d.mDefaultTargetFolder : targetFolder;
  installer.mKindFilter = kindFilter;
  installer.mPublisherPins = mPublisherPins;
  installer.mFailure = {};
  // Set last, once the options for the run are filled in. Nothing is started here; the next
  // PollProduct sees this status and queues the installer.
  installer.mProductStatus = InstallerStart;
  return true;
}

void UpdateManager::PollProducts() {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  for (auto& [key, product] : mProducts) PollProduct(key, product);
}

void UpdateManager::PollProduct(const ProductKey& key, ProductInfo& product) {
  product.mDescription.CheckUninstaller();
  Installer& installer = product.mInstaller;
  // Kept so that a change made in any branch below is logged and announced in one place at the
  // end.
  const uint32_t old = installer.mProductStatus;
  switch (old) {
    case DownloadInProgress:
      PollDownload(key, product);
      break;
    case DownloadPaused:
    case DownloadInterrupted:
    case InstallerAvailable:
      ComputeStatus(product);
      break;
    case InstallerStart:
      // Set before the push, because the install thread works on this same Installer; setting it
      // afterwards could overwrite a result the thread has already stored.
      installer.mProductStatus = InstallInProgress;
      // If the job is not accepted, the status is computed afresh, or the product would stay in
      // progress with nobody working on it.
      if (!InstallThread::Instance()->Push(&installer)) ComputeStatus(product);
      break;
    case InstallComplete:
    case UninstallComplete:
      // The status does not change here, so the comparison below would stay silent. Listeners are
      // told on each poll until the status moves on.
      EventSource<ProductChangedEvent>::Notify({key.mId, key.mType});
      break;
    case UninstallerStart:
      installer.mProductStatus = UninstallInProgress;
      InstallThread::Instance()->Push(&installer);
      break;
    default:
      break;
  }
  const uint32_t now = installer.mProductStatus;
  if (now != old) {
    Log()->Log(kCategory, CLog::Info, "State for product ", LogText(product.mDescription.mId), " (",
               product.mDescription.mType, ") switch from ", StatusName(old), " to ", StatusName(now));
    EventSource<ProductChangedEvent>::Notify({key.mId, key.mType});
  }
}

void UpdateManager::PollDownload(const ProductKey& key, ProductInfo& product) {
  BackgroundDownloader& downloader = *product.mDownloader;
  Installer& installer = product.mInstaller;
  // Loaded once, so the whole switch acts on one value even if the downloader changes its status
  // meanwhile.
  switch (downloader.mStatus.load()) {
    case DownloadStatus::InProgress:
      AnnounceProgress(key, downloader.GetProgress(), DownloadPhase::Running);
      break;
    case DownloadStatus::Interrupted:
      // Kept once per busy answer, for the runs to come.
      if (installer.mProductStatus != DownloadInterrupted && downloader.mRetryAfterSeconds >= 0)
        PauseServer(downloader.mRetryAfterSeconds);
      installer.mProductStatus = DownloadInterrupted;
      AnnounceProgress(key, downloader.GetProgress(), DownloadPhase::Interrupted);
      break;
    case DownloadStatus::Paused:
      installer.mProductStatus = DownloadPaused;
      AnnounceProgress(key, downloader.GetProgress(), DownloadPhase::Running);
      break;
    case DownloadStatus::Complete: {
      // The confirm files come before InstallerAvailable, since LaunchInstall accepts a product as
      // soon as it has that status.
      if (!WriteConfirmFiles(product)) {
        installer.mProductStatus = DownloadError;
        break;
      }
      installer.mProductStatus = InstallerAvailable;
      AnnounceProgress(key, 100.0, DownloadPhase::Complete);
      if (product.mDescription.mPermalink != installer.mInstallerUrl) RefreshProduct(key);
      break;
    }
    case DownloadStatus::Failed:
      installer.mFailure = {downloader.mFailureReason.load()};
      installer.mProductStatus = DownloadError;
      break;
    default:
      break;
  }
}

bool UpdateManager::WriteConfirmFiles(ProductInfo& product) {
  Installer& installer = product.mInstaller;
  const BackgroundDownloader& downloader = *product.mDownloader;
  try {
    if (installer.UsesComponents()) {
      size_t i = 0;
      for (InstallerComponent& component : installer.mComponents) {
        // The index i counts only the components that need an update, not all of them. With states
        // UpToDate, UpdateNeeded, UpdateNeeded, the second component reads slot 0 and the third
        // slot 1.
        if (component.state != UpdateNeeded) continue;
        // A list shorter than the number of components gives an empty string instead of a read
        // past its end.
        const auto slot = [i](const std::vector<std::string>& v) { return i < v.size() ? v[i] : std::string(); };
        const std::string path = i < downloader.mComponents.size() ? downloader.mComponents[i].mFilePath : "";
        WriteConfirmFile(installer.mInstallerPath, slot(downloader.mComponentChecksums),
                         slot(downloader.mComponentExtensions), path);
        // Marked only after its confirm file is written, so an exception leaves this component as
        // UpdateNeeded.
        component.state = InstallerAvailable;
        ++i;
      }
    } else {
      WriteConfirmFile(installer.mInstallerPath, downloader.mChecksum, downloader.mDownloadExtension, "");
    }
    return true;
  } catch (const std::exception& e) {
    // A download that cannot be vouched for is not offered for install.
    Log()->Log(kCategory, CLog::Error, "Could not write confirm file for ", LogText(product.mDescription.mId), ": ",
               LogText(e.what()));
    return false;
  }
}

void UpdateManager::AnnounceProgress(const ProductKey& key, double progress, DownloadPhase phase) {
  DownloadProgressEvent event;
  event.mId = key.mId;
  event.mType = key.mType;
  event.mProgress = progress;
  // Running sets neither flag, and PollDownload also uses it for a paused download, so listeners
  // cannot tell those two apart from this event.
  event.mComplete = phase == DownloadPhase::Complete;
  event.mInterrupted = phase == DownloadPhase::Interrupted;
  EventSource<DownloadProgressEvent>::Notify(event);
}

void UpdateManager::ProcessCompletedInstalls() {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  InstallThread* thread = InstallThread::Instance();
  while (Installer* installer = thread->Pop()) {
    // Copied, because the key is still needed after RefreshProduct, when the product and its
    // installer may no longer exist.
    const ProductKey key = installer->mKey;
    ProductInfo* product = FindOrLog(key, kProcessingInstall);
    if (!product) return;
    // Read before any event goes out, since a listener may cause the status to be recomputed and
    // the job's own result would be lost.
    const uint32_t result = installer->mProductStatus;
    const bool uninstall = result == UninstallComplete;
    if (uninstall) {
      Log()->Log(kCategory, CLog::Notice, "Uninstallation of", LogText(product->mDescription.mName),
                 LogText(installer->mUninstallerPath.string()), " complete with status ", StatusName(result));
    } else {
      Log()->Log(kCategory, CLog::Notice, "Installation of ", LogText(product->mDescription.mName),
                 " complete with status ", StatusName(result));
    }
    EventSource<ProductChangedEvent>::Notify({key.mId, key.mType});
    // The run's own result, before the product is read again: a caller that
    // registers "0.0" would otherwise never see its product up to date.
    if (!uninstall && (result == InstallComplete || result == UpToDate)) {
      ProductDescription& d = product->mDescription;
      mInstalledVersions.Record(mServer, key.mId, d.mLatestVersion, d.mSigners, d.mRecalls);
      // The recalled version is gone: the release is what is installed now.
      if (IsVersionNamed(d.mRecalls, d.mVersion)) d.mVersion = d.mLatestVersion;
    }
    RefreshProduct(key);
    // The refresh may have dropped the product, so the earlier pointer must not be used again.
    product = Find(key);
    if (product) {
      const uint32_t now = product->mInstaller.mProductStatus;
      // The product's version on disk may not have changed yet (no scanner,
      // downloads removed): the job's own result says whether it installed.
      // A listener may already have recomputed "install complete" as up to date.
      const bool installed = result == InstallComplete || result == UpToDate;
      // An install is judged by the job's result, an uninstall by the refreshed status. An install
      // that ended with InstallComplete succeeds even if the product still shows an update; an
      // uninstall fails if the product still shows as up to date.
      const bool success = uninstall ? now != UpToDate : installed;
      EventSource<InstallFinishedEvent>::Notify({key.mId, key.mType, success, uninstall});
      Log()->Log(kCategory, CLog::Notice, "Install of product '", key.mType, "/", LogText(key.mId), "' ",
                 success ? "succeeded" : "failed or was cancelled", " with new status ", StatusName(now));
    } else {
      Log()->Log(kCategory, CLog::Error, "Product '", LogText(key.mId), "' disapeared after install.");
      // Listeners still get their final event, so nobody waits for a product that has vanished,
      // but it reports failure whatever the job's result was.
      EventSource<InstallFinishedEvent>::Notify({key.mId, key.mType, false, uninstall});
    }
  }
}

}  // namespace Morvane::UpdateManager
