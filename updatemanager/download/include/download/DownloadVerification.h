// Size, MD5 and SHA-256 checks of downloaded files, shared by the downloader
// and the installation code; each caller words its own log lines.
// Thread rules: the free functions touch only the file they are given and may
// run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/SecureFile.h"

namespace Morvane::UpdateManager {

// Size of the file at `path` in bytes; 0 when nothing exists there or the
// file system reports an error.
int64_t GetFileSize(const boost::filesystem::path& path);

// MD5 digest of the file's contents as 32 lowercase hexadecimal digits, read
// in blocks of 8192 bytes; "" when nothing exists at `path` or the file cannot
// be opened or read to its end.
std::string ComputeFileChecksum(const boost::filesystem::path& path);

// Whether a digest is taken with the SHA-256 beside the MD5.
inline constexpr bool kWithSha256 = true;
inline constexpr bool kMd5Only = false;

// Digests of the first mSize bytes of a file, as lowercase hexadecimal text:
// read from disk or taken while the file was written. mMd5 empty (and mSize
// -1) when none was taken or the file could not be read; mSha256 empty when
// it was not asked for.
struct FileDigests {
  std::string mMd5;     // 32 digits.
  std::string mSha256;  // 64 digits.
  int64_t mSize = -1;   // Bytes from the file's start that the digests cover.
};

// The MD5 and, with `withSha256` (kWithSha256), the SHA-256 of the whole
// file, in one pass over it; the same rules as ComputeFileChecksum.
FileDigests ComputeFileDigests(const boost::filesystem::path& path, bool withSha256);

// An expected size that CheckFile does not compare (any at or below 0 does not).
inline constexpr int64_t kAnySize = -1;

// What CheckFile measured, and which of its checks failed.
struct FileCheck {
  int64_t mSize = 0;            // Bytes on disk, as GetFileSize.
  FileDigests mDigests;         // The digests compared; none when no MD5 was expected.
  bool mWrongSize = false;      // An expected size above 0 that the file does not have.
  bool mNoExpectedMd5 = false;  // Nothing to compare the file with: it cannot be trusted.
  bool mWrongMd5 = false;       // The MD5 (or none, for an unreadable file) is not the expected text.
  bool mWrongSha256 = false;    // A SHA-256 was expected and the file's is another.

  // True when no check failed.
  bool Passed() const { return !mWrongSize && !mNoExpectedMd5 && !mWrongMd5 && !mWrongSha256; }
};

// Checks the file at `path`: its size against `expectedSize` when above 0
// (kAnySize: not compared), its MD5 against `expectedMd5` (the exact text;
// empty fails without reading the file), and its SHA-256 against
// `expectedSha256` when that is not empty. The digests are `taken`'s when
// they cover the file as it is on disk (and hold the SHA-256 when one is
// expected), else the file is read once for both. Logs nothing.
FileCheck CheckFile(const boost::filesystem::path& path, int64_t expectedSize, const std::string& expectedMd5,
                    const std::string& expectedSha256, const FileDigests& taken = {});

// Checks as CheckFile does, with no expected size, reading the bytes once
// through `pinned` (which writes its private copy in the same pass), so that
// what is checked is what Path() then names. An unreadable file fails the MD5
// check, with the reason in `error`.
FileCheck CheckPinnedFile(Platform::PinnedFile& pinned, const std::string& expectedMd5,
                          const std::string& expectedSha256, std::string& error);

}  // namespace Morvane::UpdateManager
