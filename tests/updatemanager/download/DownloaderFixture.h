// A background downloader with what its tests need around it: a fixture
// server, a temporary folder for the downloads and the log lines.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FixtureServer.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "download/BackgroundDownloader.h"

namespace Morvane::Test {

class DownloaderFixture : public ::testing::Test {
 protected:
  // `receiveTimeoutSeconds`: how long the client waits for the server's next
  // bytes; none: the client's default.
  explicit DownloaderFixture(std::optional<int> receiveTimeoutSeconds = 1);

  // A download of `target` on the fixture server into `file` of the folder,
  // expecting `body`'s MD5 and, unless `describedSize` is given, its size
  // (0: the description gives none).
  UpdateManager::DownloadMessage Message(const std::string& target, const std::string& body,
                                         const std::string& file = "setup.exe",
                                         std::optional<int64_t> describedSize = std::nullopt) const;
  // Runs one file's download to its end.
  UpdateManager::DownloadStatus RunSingle(const UpdateManager::DownloadMessage& message);
  // Runs a list of components' downloads to their end.
  UpdateManager::DownloadStatus RunComponents(const std::vector<UpdateManager::DownloadMessage>& components);
  // The Range header of every request, "" where there was none.
  std::vector<std::string> RangesRequested() const;

  LogCapture mLog;
  TempFolder mFolder;
  FixtureServer mServer;
  UpdateManager::BackgroundDownloader mDownloader;
};

}  // namespace Morvane::Test
