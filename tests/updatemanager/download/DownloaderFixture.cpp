/*
 * Builds download messages that point at the fixture server and runs them to their end on the one
 * downloader the fixture owns. Each run starts the download and then waits for it, so the status
 * is read only once the work has stopped.
 */
#include "DownloaderFixture.h"

#include <Poco/Timespan.h>

#include "TestContent.h"

namespace UM = Morvane::UpdateManager;

namespace Morvane::Test {

DownloaderFixture::DownloaderFixture(std::optional<int> receiveTimeoutSeconds) {
  if (receiveTimeoutSeconds) mDownloader.mHttpClient.SetTimeout(Poco::Timespan(*receiveTimeoutSeconds, 0));
}

UM::DownloadMessage DownloaderFixture::Message(const std::string& target, const std::string& body,
                                               const std::string& file, std::optional<int64_t> describedSize) const {
  UM::DownloadMessage message;
  message.mUrl = mServer.Url(target);
  message.mFilePath = mFolder / file;
  message.mExpectedChecksum = Md5Of(body);
  // The test is whether a size was given, not what it is, so a described size of 0 reaches the
  // message as 0 instead of falling back to the body's length.
  message.mExpectedSize = describedSize ? *describedSize : static_cast<int64_t>(body.size());
  return message;
}

UM::DownloadStatus DownloaderFixture::RunSingle(const UM::DownloadMessage& message) {
  mDownloader.Start(message, UM::kSingleFile);
  mDownloader.Wait();
  return mDownloader.mStatus;
}

UM::DownloadStatus DownloaderFixture::RunComponents(const std::vector<UM::DownloadMessage>& components) {
  mDownloader.StartComponents(components);
  mDownloader.Wait();
  return mDownloader.mStatus;
}

std::vector<std::string> DownloaderFixture::RangesRequested() const {
  std::vector<std::string> ranges;
  for (const auto& request : mServer.Requests()) ranges.push_back(request.Header("Range"));
  return ranges;
}

}  // namespace Morvane::Test
