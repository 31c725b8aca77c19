// Status of a product as the engine moves it through download and install.
#pragma once

#include <cstdint>

namespace Morvane::UpdateManager {

enum ProductStatus : uint32_t {
  Unknown = 0,
  UpToDate = 1,
  UpdateNeeded = 2,
  WaitingForOtherDownloads = 3,
  DownloadInProgress = 4,
  DownloadPaused = 5,
  DownloadInterrupted = 6,
  DownloadError = 7,
  InstallerAvailable = 8,
  InstallerStart = 9,
  InstallInProgress = 10,
  InstallComplete = 11,
  InstallError = 12,
  UninstallerStart = 13,
  UninstallInProgress = 14,
  UninstallComplete = 15,
  Error = 16,
};

// Text used in every log line and dump; "<error state unknown>" above 16.
const char* StatusName(uint32_t status);

}  // namespace Morvane::UpdateManager
