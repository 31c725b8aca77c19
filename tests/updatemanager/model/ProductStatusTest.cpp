/*
 * Checks the text for each listed product status and the fallback for numbers outside the
 * enumeration. StatusName takes a plain number, so the table can mix enumerators with values that
 * have none.
 */
#include "model/ProductStatus.h"

#include <gtest/gtest.h>

using namespace Morvane::UpdateManager;

TEST(ProductStatusTest, EveryStatusHasItsName) {
  const std::pair<uint32_t, const char*> table[] = {
      {Unknown, "unknown"},
      {UpToDate, "up-to-date"},
      {UpdateNeeded, "update needed"},
      {WaitingForOtherDownloads, "waiting for other downloads"},
      {DownloadInProgress, "download in progress"},
      {DownloadPaused, "download paused"},
      {DownloadInterrupted, "download interrupted"},
      {DownloadError, "download error"},
      {InstallerAvailable, "installer available"},
      {InstallerStart, "installer start"},
      {InstallInProgress, "install in progress"},
      {InstallComplete, "install complete"},
      {InstallError, "install error"},
      {UninstallerStart, "uninstaller start"},
      {UninstallInProgress, "uninstall in progress"},
      {UninstallComplete, "uninstall complete"},
      {Error, "error"},
      {17, "<error state unknown>"},
      {0xFFFFFFFFu, "<error state unknown>"},
  };
  for (const auto& [status, name] : table) EXPECT_STREQ(StatusName(status), name) << status;
  // Pins the highest listed status to 16, which makes 17 in the table the first number past it. A
  // status added after Error would need that row changed.
  EXPECT_EQ(static_cast<uint32_t>(Error), 16u);
}
