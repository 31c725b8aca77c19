// Size and MD5 checks of downloaded files, shared by the downloader and the
// installation code.
// Thread rules: the free functions touch only the file they are given and may
// run on any thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

class BackgroundDownloader;
struct DownloadMessage;
enum class DownloadStatus : int32_t;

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

// Checks a finished transfer to `path`: its size against the downloader's
// mTotalLenght (skipped, with an error line, when that is 0 or less) and its
// MD5 against `inMsg`'s expected checksum (an empty one fails), and its
// SHA-256 against the expected one when that is given. The digests are
// `written`'s when they cover the whole file as it is on disk, else the file
// is read once for all of them. Stores the measured size in mSize and the measured
// checksum in mChecksum, or in slot `componentIndex` of mComponentChecksums
// when that is not -1. Returns Complete or Failed; deletes nothing.
// Thread rules: runs on the downloader's task.
DownloadStatus VerifyDownload(BackgroundDownloader& downloader, const DownloadMessage& inMsg,
                              const boost::filesystem::path& path, int32_t componentIndex,
                              const FileDigests& written = {});

}  // namespace Morvane::UpdateManager
