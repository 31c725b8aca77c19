#include "download/DownloadVerification.h"
#include "model/FilePaths.h"

#include <vector>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include <Poco/Exception.h>

#include "CLog.h"
#include "FileDigester.h"
#include "download/BackgroundDownloader.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
constexpr std::streamsize kChecksumBlockSize = 8192;
constexpr size_t kFileReadBufferSize = 64 * 1024;
const char kCategory[] = "download";
}  // namespace

int64_t GetFileSize(const fs::path& path) {
  boost::system::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

std::string ComputeFileChecksum(const fs::path& path) { return ComputeFileDigests(path, kMd5Only).mMd5; }

FileDigests ComputeFileDigests(const fs::path& path, bool withSha256) {
  boost::system::error_code error;
  if (!fs::exists(path, error) || error) return {};
  // The blocks stay 8192 bytes; underneath, the file is read 64 KiB per
  // system call, which keeps the checksum as fast as md5sum.
  std::vector<char> readBuffer(kFileReadBufferSize);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
  in.open(StreamPath(path), std::ios::binary);
  // An unreadable file has no digest; the digest of empty input would pass
  // for an empty download.
  if (!in.is_open()) return {};
  try {
    FileDigester digester(withSha256);
    char block[kChecksumBlockSize];
    while (in) {
      in.read(block, kChecksumBlockSize);
      const std::streamsize count = in.gcount();
      if (count > 0) digester.Update(block, static_cast<size_t>(count));
    }
    if (in.bad()) return {};
    return digester.Finish();
  } catch (const Poco::Exception&) {
    // A digest unavailable (e.g. refused by a restricted OpenSSL configuration).
    return {};
  }
}

namespace {
// The digests taken while writing when they stand for the file on disk; the
// file is read, once for both, only when they do not (none taken, bytes
// beyond them, or no SHA-256 taken while one is expected).
FileDigests MeasuredDigests(const fs::path& path, const FileDigests& written, bool withSha256) {
  const bool covers = !written.mMd5.empty() && written.mSize == GetFileSize(path);
  if (covers && (!withSha256 || !written.mSha256.empty()))
    return {written.mMd5, withSha256 ? written.mSha256 : "", written.mSize};
  return ComputeFileDigests(path, withSha256);
}
}  // namespace

DownloadStatus VerifyDownload(BackgroundDownloader& downloader, const DownloadMessage& inMsg, const fs::path& path,
                              int32_t componentIndex, const FileDigests& written) {
  CLog* log = CLog::Instance();
  DownloadStatus result = DownloadStatus::Complete;
  if (downloader.mTotalLenght <= 0) {
    log->Log(kCategory, CLog::Error, "Invalid expected size for ", inMsg.mFilePath, " (", downloader.mTotalLenght, ")");
  } else {
    downloader.mSize = GetFileSize(path);
    if (downloader.mSize != downloader.mTotalLenght) {
      log->Log(kCategory, CLog::Error, "The size of ", path.string(), " is ", downloader.mSize, " while ",
               downloader.mTotalLenght, " is expected");
      result = DownloadStatus::Failed;
    }
  }

  std::string& measured =
      componentIndex == -1 ? downloader.mChecksum : downloader.mComponentChecksums.at(componentIndex);
  downloader.mChecksum.clear();
  measured.clear();
  if (!inMsg.mExpectedChecksum.empty()) {
    const bool withSha256 = !inMsg.mExpectedSha256.empty();
    const FileDigests digests = MeasuredDigests(path, written, withSha256);
    measured = digests.mMd5;
    if (measured != inMsg.mExpectedChecksum) {
      log->Log(kCategory, CLog::Error, "Bad checksum for ", path.string(), LogVar("checksum", measured),
               LogVar("inMsg.mExpectedChecksum", inMsg.mExpectedChecksum));
      result = DownloadStatus::Failed;
    }
    if (withSha256 && digests.mSha256 != inMsg.mExpectedSha256) {
      log->Log(kCategory, CLog::Error, "Bad SHA-256 for ", path.string(), LogVar("sha256", digests.mSha256),
               LogVar("inMsg.mExpectedSha256", inMsg.mExpectedSha256));
      result = DownloadStatus::Failed;
    }
  } else {
    log->Log(kCategory, CLog::Warning, "No expected checksum for ", path.string(), ". Can't verify download.");
    result = DownloadStatus::Failed;
  }
  return result;
}

}  // namespace Morvane::UpdateManager
