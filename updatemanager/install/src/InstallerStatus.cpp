// Installer: the product's status computed from its versions and from what
// lies in the download folder.
#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "LogText.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "install/Installer.h"
#include "model/VersionNumber.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";

void LogProbeError(const boost::system::error_code& error) {
  CLog::Instance()->Log(kCategory, CLog::Warning, "Failed to check file existence. (", error.message(), ")");
}

// Whether something exists at `path`; a file-system error is logged and
// counts as absent. A missing file is no error, though the Windows build of
// the file-system library reports "file not found" in `error` as well.
bool Exists(const fs::path& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_not_found) return false;
  if (error) {
    LogProbeError(error);
    return false;
  }
  return fs::exists(status);
}

}  // namespace

void Installer::UpdateComponentState(InstallerComponent& component) const {
  // The hash test comes first, so a component that is installed or already fetched is UpToDate
  // even without a URL or local path. Two empty hashes are equal and count as UpToDate too.
  if (component.hash == component.installedHash ||
      std::find(mFetchedHashes.begin(), mFetchedHashes.end(), component.hash) != mFetchedHashes.end()) {
    component.state = UpToDate;
  } else if (!component.url.empty() && !component.localPath.empty()) {
    component.state = UpdateNeeded;
  } else {
    component.state = Unknown;
  }
}

void Installer::ComputeStatus(const std::string& localVersion, const std::string& latestVersion) {
  CLog::Instance()->Log(kCategory, CLog::Info, "Installer computing status ", StatusName(mProductStatus),
                        " localVersion:", LogText(localVersion), " latestVersion:", LogText(latestVersion));
  const uint32_t status = mProductStatus;
  // InstallError is kept whatever the versions say, and this return comes before the byte count is
  // reset.
  if (status == InstallError) return;
  mDownloadedBytes = 0;
  if (status == DownloadInProgress) return;
  const uint64_t local = VersionNumber(localVersion);
  const uint64_t latest = VersionNumber(latestVersion);
  // A finished install counts as UpToDate without comparing versions, so a localVersion read
  // before the install does not bring the update back.
  if (status == InstallComplete) {
    mProductStatus = UpToDate;
    return;
  }
  // Must precede the comparison below: with latest 0, any local version would pass as UpToDate.
  if (latest == 0) {
    mProductStatus = Unknown;
    return;
  }
  if (local >= latest) {
    mProductStatus = UpToDate;
    return;
  }

  const bool patch = UsesComponents();
  bool found = false;
  bool confirmed = false;
  int64_t sum = 0;
  // Has to run before ConfirmDownloads and SetPartialDownload, since it also recomputes each
  // component's state. A component left InstallerAvailable by an earlier run is judged afresh
  // here.
  ProbeDownloads(patch, found, confirmed, sum);
  bool paused = false;
  bool complete = false;
  if (!found) {
    mDownloadedBytes = 0;
    mProductStatus = UpdateNeeded;
  } else {
    // The files are checked only when each one found has its confirm file; otherwise no component
    // becomes InstallerAvailable in this pass.
    complete = confirmed && ConfirmDownloads(patch);
    if (complete)
      mProductStatus = InstallerAvailable;
    else
      paused = SetPartialDownload(patch, sum);
  }
  CLog::Instance()->Log(kCategory, CLog::Info, "Download computing status ", StatusName(mProductStatus),
                        " download_has_paused:", paused ? 1 : 0, " download_has_complete:", complete ? 1 : 0);
}

void Installer::ProbeDownloads(bool patch, bool& found, bool& confirmed, int64_t& sum) {
  if (!patch) {
    found = Exists(mInstallerPath);
    confirmed = Exists(ConfirmPathOf(mInstallerPath.string()));
    return;
  }
  // Starts true and is cleared by the first file without a confirm file. It stays true when
  // nothing is found, so the caller must test found first.
  confirmed = true;
  for (InstallerComponent& component : mComponents) {
    UpdateComponentState(component);
    if (component.state != UpdateNeeded || !Exists(component.localPath)) continue;
    found = true;
    boost::system::error_code error;
    const auto size = fs::file_size(component.localPath, error);
    if (error) {
      LogProbeError(error);
      // The file still counts as found but adds nothing to the sum.
      continue;
    }
    sum += static_cast<int64_t>(size);
    confirmed = confirmed && Exists(ConfirmPathOf(component.localPath.string()));
  }
}

bool Installer::ConfirmDownloads(bool patch) {
  if (!patch) {
    const std::string file = mInstallerPath.string();
    return IsConfirmValid(file, ConfirmPathOf(file).string(), mInstallerChecksum);
  }
  // Every valid component becomes available, even when others are not.
  bool complete = true;
  for (InstallerComponent& component : mComponents) {
    // Only components still to be updated decide the result; with one valid and one invalid, the
    // first becomes InstallerAvailable and the function returns false.
    if (component.state != UpdateNeeded) continue;
    const std::string file = component.localPath.string();
    if (IsConfirmValid(file, ConfirmPathOf(file).string(), component.checksum))
      component.state = InstallerAvailable;
    else
      complete = false;
  }
  return complete;
}

bool Installer::SetPartialDownload(bool patch, int64_t sum) {
  bool paused = true;
  if (!patch) {
    mDownloadedBytes = GetFileSize(mInstallerPath);
  } else {
    mDownloadedBytes = sum;
    // After ProbeDownloads and ConfirmDownloads only Unknown fails this test. One such component
    // among three makes the product UpdateNeeded instead of paused, though the bytes on disk are
    // still reported.
    paused = std::all_of(mComponents.begin(), mComponents.end(), [](const InstallerComponent& c) {
      return c.state == UpToDate || c.state == UpdateNeeded || c.state == InstallerAvailable;
    });
    if (!paused) mProductStatus = UpdateNeeded;
  }
  // An interrupted download keeps its own status, so it stays distinguishable from a paused one.
  if (paused && mProductStatus != DownloadInterrupted) mProductStatus = DownloadPaused;
  return paused;
}

}  // namespace Morvane::UpdateManager
