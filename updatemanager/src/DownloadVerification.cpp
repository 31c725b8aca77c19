#include "DownloadVerification.h"
#include "FilePaths.h"

#include <vector>

#include <fstream>
#include <boost/filesystem/operations.hpp>

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/DigestStream.h>
#include <Poco/Exception.h>

#include "BackgroundDownloader.h"
#include "CLog.h"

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

std::string ComputeFileChecksum(const fs::path& path) {
  boost::system::error_code error;
  if (!fs::exists(path, error) || error) return "";
  // The blocks stay 8192 bytes; underneath, the file is read 64 KiB per
  // system call, which keeps the checksum as fast as md5sum.
  std::vector<char> readBuffer(kFileReadBufferSize);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
  in.open(StreamPath(path), std::ios::binary);
  // An unreadable file has no digest; the digest of empty input would pass
  // for an empty download.
  if (!in.is_open()) return "";
  try {
    // OpenSSL's MD5 behind Poco's digest interface: the fastest engine here.
    Poco::Crypto::DigestEngine engine("MD5");
    Poco::DigestOutputStream digest(engine);
    char block[kChecksumBlockSize];
    while (in) {
      in.read(block, kChecksumBlockSize);
      const std::streamsize count = in.gcount();
      if (count > 0) digest.write(block, count);
    }
    if (in.bad()) return "";
    digest.flush();
    return Poco::DigestEngine::digestToHex(engine.digest());
  } catch (const Poco::Exception&) {
    // MD5 unavailable (e.g. refused by a restricted OpenSSL configuration).
    return "";
  }
}

namespace {
// The digest taken while writing when it stands for the file on disk; the
// file is read only when it does not (none taken, or bytes beyond it).
std::string MeasuredChecksum(const fs::path& path, const WrittenDigest& written) {
  if (!written.mChecksum.empty() && written.mSize == GetFileSize(path)) return written.mChecksum;
  return ComputeFileChecksum(path);
}
}  // namespace

DownloadStatus VerifyDownload(BackgroundDownloader& downloader, const DownloadMessage& inMsg, const fs::path& path,
                              int32_t componentIndex, const WrittenDigest& written) {
  CLog* log = CLog::Instance();
  DownloadStatus result = DownloadStatus::Complete;
  if (downloader.mTotalLenght <= 0) {
    log->Log(kCategory, CLog::Error, "Invalid expected size for ", inMsg.mFilePath, " (", downloader.mTotalLenght,
             ")");
  } else {
    downloader.mSize = GetFileSize(path);
    if (downloader.mSize != downloader.mTotalLenght) {
      log->Log(kCategory, CLog::Error, "The size of ", path.string(), " is ", downloader.mSize, " while ",
               downloader.mTotalLenght, " is expected");
      result = DownloadStatus::Failed;
    }
  }

  std::string& measured = componentIndex == -1 ? downloader.mChecksum : downloader.mComponentChecksums.at(componentIndex);
  downloader.mChecksum.clear();
  measured.clear();
  if (!inMsg.mExpectedChecksum.empty()) {
    measured = MeasuredChecksum(path, written);
    if (measured != inMsg.mExpectedChecksum) {
      log->Log(kCategory, CLog::Error, "Bad checksum for ", path.string(), LogVar("checksum", measured),
               LogVar("inMsg.mExpectedChecksum", inMsg.mExpectedChecksum));
      result = DownloadStatus::Failed;
    }
  } else {
    log->Log(kCategory, CLog::Warning, "No expected checksum for ", path.string(), ". Can't verify download.");
    result = DownloadStatus::Failed;
  }
  return result;
}

}  // namespace Morvane::UpdateManager
