#include "download/BackgroundDownloader.h"
#include "model/FilePaths.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <fstream>

#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include "CException.h"
#include "CLog.h"
#include "FileWriteStream.h"
#include "LogText.h"
#include "net/AddressScheme.h"
#include "net/RedirectFollower.h"
#include "net/RetryAfter.h"
#include "net/UrlForLog.h"
#include "platform/Clock.h"
#include "platform/ExclusiveFile.h"
#include "platform/SecureFile.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char kCategory[] = "download";

// Workers shared by every downloader; each downloader has at most one task.
Poco::ThreadPool& DownloadThreadPool() {
  static Poco::ThreadPool pool("download", 1, 64);
  return pool;
}

// Runs a packaged task on a pool thread, then deletes itself; the future of
// the task becomes ready before the deletion, which touches nothing else.
class PackagedRunnable : public Poco::Runnable {
 public:
  explicit PackagedRunnable(std::packaged_task<void()> task) : mTask(std::move(task)) {}
  void run() override {
    mTask();
    delete this;
  }

 private:
  std::packaged_task<void()> mTask;
};

std::future<void> LaunchOnPool(std::function<void()> body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> future = task.get_future();
  auto* runnable = new PackagedRunnable(std::move(task));
  try {
    DownloadThreadPool().start(*runnable);
  } catch (...) {
    delete runnable;
    throw;
  }
  return future;
}

// First progress figure of a message: starting position over expected size.
double InitialProgress(const DownloadMessage& message) {
  if (message.mExpectedSize <= 0 || message.mStartingPosition < 0) return 0.0;
  return std::min(1.0, static_cast<double>(message.mStartingPosition) / message.mExpectedSize);
}

// The address to request, with the one rule for a missing scheme. A syntax
// error throws. The text is kept as written: the URI's own text form would
// unescape an escaped '/' in the path.
std::string NormalisedAddress(const std::string& url) {
  std::string address = AddressWithScheme(url);
  static_cast<void>(Poco::URI(address));
  return address;
}

// Addresses beginning with "ftp" (any case, with or without "://") are not
// fetched: there is no FTP client, and without a scheme HTTP would be a guess.
bool IsFetchable(const std::string& url) { return !boost::algorithm::istarts_with(url, "ftp"); }

int64_t ExistingFileSize(const fs::path& path) {
  return fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : 0;
}

// A write to the destination failed (a full disk): the partial file is of no use.
class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The size the file may reach: the total the server announced and the size
// of the description, whichever are known (above 0), the smaller; -1 when neither is.
int64_t FileSizeLimit(int64_t announced, int64_t described) {
  if (announced < 0) return described > 0 ? described : -1;
  return described > 0 ? std::min(announced, described) : announced;
}

void RemoveFailedFile(const fs::path& path) {
  if (!fs::exists(path)) return;
  CLog::Instance()->Log(kCategory, CLog::Notice, "Download failed, remove file \"", LogText(path.string()), "\"");
  fs::remove(path);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, DownloadStatus status) { return out << static_cast<int32_t>(status); }

BackgroundDownloader::BackgroundDownloader() {
  TransferLimits limits;
  limits.mLowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
  limits.mLowSpeedTime = Poco::Timespan(kLowSpeedSeconds, 0);
  mHttpClient.SetTransferLimits(limits);
}

BackgroundDownloader::~BackgroundDownloader() {
  MORVANE_CHECK_OWNER_THREAD(mOwnerThread);
  Stop();
}

void BackgroundDownloader::Start(const DownloadMessage& inMsg, bool single) {
  MORVANE_CHECK_OWNER_THREAD(mOwnerThread);
  Stop();
  mHttpClient.ClearCancel();
  if (single) mComponentIndex = -1;

  DownloadMessage message = inMsg;
  const fs::path path(message.mFilePath);
  try {
    if (fs::exists(path)) message.mStartingPosition = static_cast<int64_t>(fs::file_size(path));
  } catch (const std::exception& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Error while reading file size for\"", LogText(path.string()),
                          "\" : ", LogText(error.what()));
  }

  mFailureReason = FailureReason::None;
  mRetryAfterSeconds = -1;
  mStatus = DownloadStatus::Idle;
  mProgress = InitialProgress(message);
  mKeepRunning = 1;

  try {
    mFuture = LaunchOnPool([this, message, single] { Run(message, single); });
  } catch (const std::exception& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Error while starting download of ", UrlForLog(message.mUrl), " : ",
                          LogText(error.what()));
    mStatus = DownloadStatus::Interrupted;
  }
}

void BackgroundDownloader::StartComponents(const std::vector<DownloadMessage>& components) {
  MORVANE_CHECK_OWNER_THREAD(mOwnerThread);
  if (components.empty()) return;
  StopTask();

  mComponents.clear();
  mComponentChecksums.assign(components.size(), std::string());
  mComponentExtensions.assign(components.size(), std::string());
  mComponentsTotalSize = 0;
  for (const DownloadMessage& component : components) {
    if (std::find(mSkippedHashes.begin(), mSkippedHashes.end(), component.mHash) != mSkippedHashes.end()) {
      continue;
    }
    mComponents.push_back(component);
    mComponentsTotalSize += component.mExpectedSize;
  }
  mComponentIndex = 0;
  Start(components.front(), kComponentList);
}

void BackgroundDownloader::Stop() {
  MORVANE_CHECK_OWNER_THREAD(mOwnerThread);
  StopTask();
  mSkippedHashes.clear();
}

void BackgroundDownloader::StopTask() {
  mKeepRunning = 0;
  // Never wait for the server: a stalled or trickling one would keep us for hours.
  mHttpClient.Cancel();
  Wait();
}

void BackgroundDownloader::Wait() {
  MORVANE_CHECK_OWNER_THREAD(mOwnerThread);
  if (!mFuture.valid()) return;
  try {
    mFuture.get();
  } catch (const std::exception& error) {
    // Run catches everything it expects; anything else ends here, not in the pool.
    CLog::Instance()->Log(kCategory, CLog::Error, "Download task failed: ", LogText(error.what()));
    mStatus = DownloadStatus::Failed;
  }
}

double BackgroundDownloader::GetProgress() const {
  const int32_t index = mComponentIndex;
  if (index == -1) return mProgress;
  // Nothing to weigh (every component skipped, or no sizes known).
  if (mComponentsTotalSize <= 0 || index < 0 || static_cast<size_t>(index) >= mComponents.size()) {
    return 0.0;
  }
  int64_t done = 0;
  for (int32_t i = 0; i < index; ++i) done += mComponents[i].mExpectedSize;
  return (done + mComponents[index].mExpectedSize * mProgress) / mComponentsTotalSize;
}

void BackgroundDownloader::Run(const DownloadMessage& message, bool single) {
  if (single) {
    DownloadFile(message);
    return;
  }
  if (mComponents.empty()) {
    // Every component was skipped: all of them are present already.
    mComponentIndex = -1;
    mProgress = 1.0;
    mStatus = DownloadStatus::Complete;
    return;
  }
  while (mComponentIndex >= 0 && static_cast<size_t>(mComponentIndex) < mComponents.size() &&
         (mStatus == DownloadStatus::Idle || mStatus == DownloadStatus::InProgress)) {
    DownloadFile(mComponents[mComponentIndex]);
  }
}

void BackgroundDownloader::DownloadFile(const DownloadMessage& inMsg) {
  const fs::path path(inMsg.mFilePath);
  // A failure before the first write must not be judged by the previous file's size.
  mSize = 0;
  if (!IsFetchable(inMsg.mUrl)) {
    // A download that cannot start is a failure its caller sees, not an Idle forever.
    CLog::Instance()->Log(kCategory, CLog::Error, "Download not started, unsupported address ", UrlForLog(inMsg.mUrl));
    Fail(FailureReason::ServerUnreachable);
    return;
  }
  try {
    TransferAndVerify(inMsg, path);
  } catch (const FileWriteError& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Error while downloading ", UrlForLog(inMsg.mUrl), " to \"",
                          LogText(path.string()), "\" : ", LogText(error.what()));
    // Kept for a resume, it would hold on to the space that ran out.
    Fail(FailureReason::DiskFull);
    try {
      RemoveFailedFile(path);
    } catch (const std::exception& removal) {
      CLog::Instance()->Log(kCategory, CLog::Error, "Cannot remove \"", LogText(path.string()),
                            "\" : ", LogText(removal.what()));
    }
  } catch (const std::exception& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Error while downloading ", UrlForLog(inMsg.mUrl), " to \"",
                          LogText(path.string()), "\" : ", LogText(error.what()));
    SetErrorStatus();
  }
}

void BackgroundDownloader::TransferAndVerify(const DownloadMessage& inMsg, const fs::path& path) {
  mStatus = DownloadStatus::InProgress;
  const int64_t startTicks = Platform::SystemTimeTicks();
  if (Platform::IsLink(path.string())) {
    // Written through, a link planted here would overwrite whatever it names.
    CLog::Instance()->Log(kCategory, CLog::Warning, "Download: removed a link in the place of ",
                          LogText(path.string()));
    fs::remove(path);
  }
  if (Platform::IsOtherUsersFile(path.string())) {
    // Someone else's file in a shared folder: never written into, never removed.
    CLog::Instance()->Log(kCategory, CLog::Error, "Download: \"", LogText(path.string()),
                          "\" belongs to another user; the Downloads folder cannot be used");
    Fail(FailureReason::NoDownloadFolder);
    return;
  }
  const int64_t position = ChooseStartPosition(inMsg, path);

  std::string error;
  // Created exclusively: a link planted after the check above makes this fail.
  if (!fs::exists(path) && !Platform::CreateExclusiveFile(path.string(), error))
    MORVANE_THROW("cannot create " + path.string() + ": " + error);
  FileWriteStream file(path);
  if (!file.is_open()) MORVANE_THROW("cannot open " + path.string() + " for writing: " + file.OpenError());
  file.seekp(position);
  const bool withinLimit = Transfer(inMsg, file, path, position);
  file.close();
  if (!file) throw FileWriteError("write error in " + path.string());
  if (!withinLimit) {
    file.ForgetDigest();
    RemoveFailedFile(path);
  }

  if (mStatus != DownloadStatus::InProgress) return;
  CLog::Instance()->Log(kCategory, CLog::Notice, "Download complete (\"", LogText(path.string()), "\") ",
                        (Platform::SystemTimeTicks() - startTicks) / 10000, " ms");
  Verify(inMsg, path, file.WrittenDigests());
}

int64_t BackgroundDownloader::ChooseStartPosition(const DownloadMessage& inMsg, const fs::path& path) {
  CLog* log = CLog::Instance();
  log->Log(kCategory, CLog::Notice, "Download start ", UrlForLog(inMsg.mUrl));
  const int64_t fileSize = ExistingFileSize(path);
  log->Log(kCategory, CLog::Info, "Download -> ", LogText(path.string()),
           LogVar("inMsg.mExpectedSize", inMsg.mExpectedSize),
           LogVar("inMsg.mExpectedChecksum", LogText(inMsg.mExpectedChecksum)),
           LogVar("inMsg.mStartingPosition", inMsg.mStartingPosition), LogVar("file_size", fileSize));
  int64_t position = 0;
  if (fileSize != inMsg.mStartingPosition) {
    log->Log(kCategory, CLog::Info, "Download (restart): the file is already existing but has the wrong size");
    fs::remove(path);
  } else if (inMsg.mStartingPosition > 0) {
    log->Log(kCategory, CLog::Info, "Download (resume)");
    // The tail already on disk is fetched again.
    position = fileSize > kResumeOverlap ? fileSize - kResumeOverlap : 0;
  }
  mProgress = InitialProgress(inMsg);
  mSize = position;
  return position;
}

bool BackgroundDownloader::Transfer(const DownloadMessage& inMsg, FileWriteStream& file, const fs::path& path,
                                    int64_t position) {
  CLog* log = CLog::Instance();
  mHttpClient.mStartPosition = position;
  // Always from the permalink: signed addresses it redirects to expire.
  SendFollowingRedirects(mHttpClient, NormalisedAddress(inMsg.mUrl), mRequestHeaders, ProxySelector::FromSystem());
  if (mHttpClient.mResponseOk && mHttpClient.mStartPosition != position) position = RestartWithWholeBody(file, path);
  const int64_t contentLength = mHttpClient.mContentLength;
  // Without a length the size is unknown, resumed or not; the checksum still decides.
  mTotalLenght = contentLength == -1 ? -1 : mHttpClient.mStartPosition + contentLength;
  log->Log(kCategory, CLog::Info, "Download: setup http client", LogVar("mTotalLenght", mTotalLenght),
           LogVar("starting_position", position));

  if (!mHttpClient.mResponseOk) {
    if (mHttpClient.mResult == HttpConnectionFailed) {
      log->Log(kCategory, CLog::Warning, "Download connection failed");
      mStatus = DownloadStatus::Interrupted;
    } else if (IsBusyStatus(mHttpClient.mStatusCode)) {
      // Not a broken server: what is on disk, however little, stays for later.
      mRetryAfterSeconds = RetryAfterSeconds(mHttpClient.mRetryAfter, mClock ? mClock() : SystemSeconds());
      log->Log(kCategory, CLog::Warning, "Download refused, server busy (", mHttpClient.mStatusCode, "): asks to wait ",
               mRetryAfterSeconds.load(), " s");
      mStatus = DownloadStatus::Interrupted;
    } else {
      log->Log(kCategory, CLog::Warning, "Download unknown error (size: ", mSize, ")");
      SetErrorStatus();
    }
    return true;
  }
  const int32_t index = mComponentIndex;
  (index == -1 ? mDownloadExtension : mComponentExtensions.at(index)) = mHttpClient.mExtension;
  mProgress = mHttpClient.mReadProgress.load();
  // Digested while written, beside the transfer: the verification then reads nothing.
  file.DigestFromStart(!inMsg.mExpectedSha256.empty());
  const int64_t announced = FileSizeLimit(mTotalLenght, inMsg.mExpectedSize);
  // Known from the start, the whole size can be judged against the free space at once.
  CheckFreeSpace(path, announced < 0 ? kFreeSpaceCheckInterval : std::max(announced - position, int64_t{0}));
  const bool withinLimit = ReceiveBody(file, path, position, announced < 0 ? mUnannouncedSizeLimit : announced);
  ClassifyBodyEnd();
  log->Log(kCategory, CLog::Info, "Download done", LogVar("mStatus", mStatus.load()),
           LogVar("mProgress", mProgress.load()), LogVar("mSize", mSize));
  return withinLimit;
}

void BackgroundDownloader::ClassifyBodyEnd() {
  // A stop that broke the connection is a pause; a body already whole stays whole.
  const bool paused = mStatus == DownloadStatus::InProgress && mHttpClient.mResult != HttpComplete && AcknowledgeStop();
  if (mStatus != DownloadStatus::InProgress || paused) return;
  const HttpResult result = mHttpClient.mResult;
  if (result == HttpInterrupted) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Download in progress, connection interrupted");
    mStatus = DownloadStatus::Interrupted;
  } else if (result != HttpComplete) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Download in progress, error (size: ", mSize, ")");
    SetErrorStatus();
  }
}

void BackgroundDownloader::Verify(const DownloadMessage& inMsg, const fs::path& path, const FileDigests& written) {
  const int32_t index = mComponentIndex;
  const DownloadStatus result = VerifyDownload(*this, inMsg, path, index, written);
  if (result == DownloadStatus::Complete && index != -1) {
    if (index < static_cast<int32_t>(mComponents.size()) - 1) {
      mStatus = DownloadStatus::InProgress;
      mComponentIndex = index + 1;
    } else {
      mComponentIndex = -1;
      mStatus = DownloadStatus::Complete;
    }
    return;
  }
  if (result == DownloadStatus::Failed) mFailureReason = FailureReason::FileDamaged;
  mStatus = result;
  if (result == DownloadStatus::Failed) RemoveFailedFile(path);
}

bool BackgroundDownloader::ReceiveBody(std::ostream& file, const fs::path& path, int64_t position, int64_t sizeLimit) {
  CLog* log = CLog::Instance();
  int64_t nextSpaceCheck = position + kFreeSpaceCheckInterval;
  while (mHttpClient.HasBytesToRead()) {
    if (position >= nextSpaceCheck) {
      CheckFreeSpace(path, kFreeSpaceCheckInterval);
      nextSpaceCheck = position + kFreeSpaceCheckInterval;
    }
    const int64_t room = sizeLimit < 0 ? static_cast<int64_t>(HttpClient::kBufferSize) : sizeLimit - position;
    if (room <= 0) {
      // A body that ends or breaks right here is no overrun.
      if (!mHttpClient.HasMoreBody()) continue;
      mHttpClient.AbandonBody();
      log->Log(kCategory, CLog::Warning, "Download stopped, the server sent more than ", sizeLimit, " bytes");
      Fail(FailureReason::FileDamaged);
      return false;
    }
    const int64_t count = mHttpClient.ReadBytes(file, room);
    if (count > 0) {
      // A full disk ends the transfer here rather than after the whole body.
      if (!file) throw FileWriteError("write error in " + path.string());
      position = mHttpClient.mPosition;
      mProgress = mHttpClient.mReadProgress.load();
      mSize = position;
    }
    if (AcknowledgeStop()) return true;
    if (count <= 0) {
      log->Log(kCategory, CLog::Warning, "Download probably interrupted");
      mStatus = DownloadStatus::Interrupted;
      return true;
    }
  }
  return true;
}

void BackgroundDownloader::CheckFreeSpace(const fs::path& path, int64_t coming) {
  Platform::VolumeSpace space;
  if (!mVolumeSpace || !mVolumeSpace(path.string(), space)) return;
  const int64_t reserve = std::min(kFreeSpaceReserve, space.mTotal / 100 * kFreeSpaceReservePercent);
  // What is buffered but not yet on disk comes on top.
  const int64_t pending = coming + static_cast<int64_t>(FileWriteStream::kBufferSize);
  if (space.mAvailable - pending >= reserve) return;
  mHttpClient.AbandonBody();
  throw FileWriteError("not enough free space: " + std::to_string(space.mAvailable) + " bytes left on the volume, " +
                       std::to_string(reserve) + " kept free");
}

bool BackgroundDownloader::AcknowledgeStop() {
  if (mKeepRunning.exchange(1) != 0) return false;
  CLog::Instance()->Log(kCategory, CLog::Warning, "Download paused (progress: ", mProgress.load(), ", size: ", mSize,
                        ")");
  mStatus = DownloadStatus::Paused;
  return true;
}

int64_t BackgroundDownloader::RestartWithWholeBody(FileWriteStream& file, const fs::path& path) {
  CLog::Instance()->Log(kCategory, CLog::Info, "Download from the start: the server sent the whole file");
  // Nothing is buffered yet; the old bytes must not outlive a shorter body.
  file.Restart(path);
  if (!file) MORVANE_THROW("cannot empty " + path.string() + " for writing");
  mSize = 0;
  mProgress = 0.0;
  return 0;
}

void BackgroundDownloader::SetErrorStatus() {
  // So little arrived that the server, not the connection, is the likely cause.
  if (mSize <= kResumeOverlap) {
    Fail(FailureReason::ServerUnreachable);
  } else {
    mStatus = DownloadStatus::Interrupted;
  }
}

void BackgroundDownloader::Fail(FailureReason reason) {
  mFailureReason = reason;
  mStatus = DownloadStatus::Failed;
}

}  // namespace Morvane::UpdateManager
