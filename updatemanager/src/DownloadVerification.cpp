#include "DownloadVerification.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
constexpr std::streamsize kChecksumBlockSize = 8192;
}  // namespace

int64_t GetFileSize(const fs::path& path) {
  boost::system::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

std::string ComputeFileChecksum(const fs::path& path) {
  boost::system::error_code error;
  if (!fs::exists(path, error) || error) return "";
  fs::ifstream in(path, std::ios::binary);
  // An unreadable file has no digest; the digest of empty input would pass
  // for an empty download.
  if (!in.is_open()) return "";
  Poco::MD5Engine engine;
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
}

}  // namespace Morvane::UpdateManager
