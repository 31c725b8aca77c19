// The MD5 and, when asked, the SHA-256 of one stream of bytes, fed together:
// the one place where the downloader's and the installer's digests are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <Poco/Crypto/DigestEngine.h>

#include "download/DownloadVerification.h"

namespace Morvane::UpdateManager {

// Thread rules: one thread at a time.
class FileDigester {
 public:
  // Starts both digests (the SHA-256 only `withSha256`: kWithSha256 or
  // kMd5Only). Throws Poco::Exception when OpenSSL refuses a digest (a
  // restricted configuration).
  explicit FileDigester(bool withSha256);

  FileDigester(const FileDigester&) = delete;
  FileDigester& operator=(const FileDigester&) = delete;

  // Adds the `size` bytes at `data` to every digest kept.
  void Update(const char* data, size_t size);
  // The digests of all the bytes given and their count; call once, last.
  FileDigests Finish();

 private:
  // OpenSSL's digests behind Poco's digest interface: the fastest engines here.
  Poco::Crypto::DigestEngine mMd5;
  std::unique_ptr<Poco::Crypto::DigestEngine> mSha256;  // Null when not asked for.
  int64_t mSize = 0;                                    // Bytes given so far.
};

}  // namespace Morvane::UpdateManager
