#include "download/DownloadVerification.h"
#include "model/FilePaths.h"

#include <vector>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include <Poco/Exception.h>

#include "FileDigester.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
constexpr std::streamsize kChecksumBlockSize = 8192;
constexpr size_t kFileReadBufferSize = 64 * 1024;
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
// The digests taken while writing when they stand for the file on disk (of
// `size` bytes); the file is read, once for both, only when they do not (none
// taken, bytes beyond them, or no SHA-256 taken while one is expected).
FileDigests MeasuredDigests(const fs::path& path, int64_t size, const FileDigests& taken, bool withSha256) {
  const bool covers = !taken.mMd5.empty() && taken.mSize == size;
  if (covers && (!withSha256 || !taken.mSha256.empty()))
    return {taken.mMd5, withSha256 ? taken.mSha256 : "", taken.mSize};
  return ComputeFileDigests(path, withSha256);
}
}  // namespace

FileCheck CheckFile(const fs::path& path, int64_t expectedSize, const std::string& expectedMd5,
                    const std::string& expectedSha256, const FileDigests& taken) {
  FileCheck check;
  check.mSize = GetFileSize(path);
  check.mWrongSize = expectedSize > 0 && check.mSize != expectedSize;
  if (expectedMd5.empty()) {
    // Without a digest to match, the bytes prove nothing: not worth reading.
    check.mNoExpectedMd5 = true;
    return check;
  }
  const bool withSha256 = !expectedSha256.empty();
  check.mDigests = MeasuredDigests(path, check.mSize, taken, withSha256);
  check.mWrongMd5 = check.mDigests.mMd5 != expectedMd5;
  check.mWrongSha256 = withSha256 && check.mDigests.mSha256 != expectedSha256;
  return check;
}

FileCheck CheckPinnedFile(Platform::PinnedFile& pinned, const std::string& expectedMd5,
                          const std::string& expectedSha256, std::string& error) {
  FileCheck check;
  if (expectedMd5.empty()) {
    check.mNoExpectedMd5 = true;
    return check;
  }
  const bool withSha256 = !expectedSha256.empty();
  try {
    FileDigester digester(withSha256);
    if (pinned.ReadAll([&digester](const char* data, size_t size) { digester.Update(data, size); }, error)) {
      check.mDigests = digester.Finish();
      check.mSize = check.mDigests.mSize;
    }
  } catch (const Poco::Exception& refused) {
    error = refused.displayText();
  }
  check.mWrongMd5 = check.mDigests.mMd5.empty() || check.mDigests.mMd5 != expectedMd5;
  check.mWrongSha256 = withSha256 && check.mDigests.mSha256 != expectedSha256;
  return check;
}

}  // namespace Morvane::UpdateManager
