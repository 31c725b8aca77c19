// Output stream for downloads: writes into an existing file without
// truncating it, hands the file system large blocks rather than one small
// write per chunk, reports its write position without asking the file
// system (the HTTP client asks after every chunk), and can keep the MD5 of
// the file as it is written (on a thread of its own, so that the transfer
// never waits for it), so that nobody reads it again to verify it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "FileDigestFollower.h"
#include "platform/SecureFile.h"

namespace Morvane::UpdateManager {

// Thread rules: one thread at a time (the digest's own thread is internal).
class FileWriteStream : public std::ostream {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;

  // Opens `path` for binary writing, without truncation, at position 0;
  // check is_open(). The file must exist; a link in its place is refused.
  explicit FileWriteStream(const boost::filesystem::path& path);
  // Closes the file; a failure to write the last block is lost here, so
  // callers that care call close() first.
  ~FileWriteStream() override;

  bool is_open() const { return mBuffer.IsOpen(); }
  // Why the file could not be opened, when is_open() is false.
  const std::string& OpenError() const { return mBuffer.OpenError(); }
  // Empties the file and goes back to its start; what is buffered is
  // dropped. The file is closed and opened anew, emptied, since Windows
  // refuses to cut a file that is open elsewhere. Sets badbit on failure.
  void Restart(const boost::filesystem::path& path);
  // Writes what is buffered and closes the file; sets badbit when either fails.
  void close();

  // From now on keeps the MD5 of the file from byte 0 to the write position:
  // the bytes before the write position (a resume's kept part) and then the
  // written ones, read back behind the writer. A seek, or a second call,
  // starts over or ends it. With `withSha256`, the SHA-256 of the same bytes
  // too. False (and no digest) when the file cannot be read.
  bool DigestFromStart(bool withSha256 = kMd5Only);
  // Drops the digest (the file is about to be removed).
  void ForgetDigest() { mBuffer.ForgetDigest(); }
  // After close(): waits for the digests kept and returns them with the
  // number of bytes they cover (the write position); none (empty, size -1)
  // when none was kept.
  const FileDigests& WrittenDigests() { return mBuffer.WrittenDigests(); }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer();
    // Opens `path` at position 0 as Platform::WritableFile does.
    bool Open(const boost::filesystem::path& path,
              Platform::WritableFile::Mode mode = Platform::WritableFile::Mode::Keep);
    // Forgets the buffered bytes.
    void Discard() { setp(mData.data(), mData.data() + mData.size()); }
    bool IsOpen() const { return mFile.IsOpen(); }
    // Why the last Open failed.
    const std::string& OpenError() const { return mOpenError; }
    bool Close();
    bool DigestFromStart(bool withSha256);
    void ForgetDigest() {
      mFollower.reset();
      mDigests = FileDigests();
    }
    const FileDigests& WrittenDigests();

   protected:
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    // Writes the buffered bytes to the file (and tells the digest); false
    // when the file refused them.
    bool Drain();
    // Waits for the digest of a closed file and keeps it.
    void CollectDigest();

    Platform::WritableFile mFile;
    std::string mOpenError;
    std::vector<char> mData;
    int64_t mFilePosition = 0;  // Where the first buffered byte goes.
    boost::filesystem::path mPath;
    std::unique_ptr<FileDigestFollower> mFollower;  // Set while a digest is kept.
    FileDigests mDigests;                           // The finished digests.
  };

  Buffer mBuffer;
};

}  // namespace Morvane::UpdateManager
