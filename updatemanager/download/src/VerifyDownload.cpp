/*
 * Turns the comparison of a finished download with its expected size and digests into a status,
 * leaving the measured values in the downloader and a log line for each mismatch. CheckFile does
 * the measuring and reuses `written` when it covers the file's size.
 */
#include "download/BackgroundDownloader.h"

#include <string>

#include "CLog.h"
#include "LogText.h"
#include "download/DownloadVerification.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
const char kCategory[] = "download";
}  // namespace

DownloadStatus VerifyDownload(BackgroundDownloader& downloader, const DownloadMessage& inMsg, const fs::path& path,
                              int32_t componentIndex, const FileDigests& written) {
  CLog* log = CLog::Instance();
  const int64_t expectedSize = downloader.mTotalLenght;
  const FileCheck check = CheckFile(path, expectedSize, inMsg.mExpectedChecksum, inMsg.mExpectedSha256, written);
  // CheckFile never sets mWrongSize for such a size, so this case is only logged here, and the
  // downloader's mSize keeps its earlier value.
  if (expectedSize <= 0) {
    log->Log(kCategory, CLog::Error, "Invalid expected size for ", LogText(inMsg.mFilePath), " (", expectedSize, ")");
  } else {
    downloader.mSize = check.mSize;
    if (check.mWrongSize) {
      log->Log(kCategory, CLog::Error, "The size of ", LogText(path.string()), " is ", check.mSize, " while ",
               expectedSize, " is expected");
    }
  }

  std::string& measured =
      componentIndex == -1 ? downloader.mChecksum : downloader.mComponentChecksums.at(componentIndex);
  // Cleared before the assignment because `measured` may be mChecksum itself. For component 2,
  // mChecksum ends empty and the MD5 goes to entry 2.
  downloader.mChecksum.clear();
  measured = check.mDigests.mMd5;
  if (check.mNoExpectedMd5) {
    log->Log(kCategory, CLog::Warning, "No expected checksum for ", LogText(path.string()), ". Can't verify download.");
  }
  // A file that could not be read has an empty MD5 and is reported here too, with an empty
  // checksum.
  if (check.mWrongMd5) {
    log->Log(kCategory, CLog::Error, "Bad checksum for ", LogText(path.string()), LogVar("checksum", measured),
             LogVar("inMsg.mExpectedChecksum", LogText(inMsg.mExpectedChecksum)));
  }
  if (check.mWrongSha256) {
    log->Log(kCategory, CLog::Error, "Bad SHA-256 for ", LogText(path.string()),
             LogVar("sha256", check.mDigests.mSha256), LogVar("inMsg.mExpectedSha256", LogText(inMsg.mExpectedSha256)));
  }
  return check.Passed() ? DownloadStatus::Complete : DownloadStatus::Failed;
}

}  // namespace Morvane::UpdateManager
