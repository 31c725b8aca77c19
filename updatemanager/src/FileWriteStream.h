// Output stream for downloads: writes into an existing file without
// truncating it, hands the file system large blocks rather than one small
// write per chunk, reports its write position without asking the file
// system (the HTTP client asks after every chunk), and can keep the MD5 of
// the file as it is written, so that nobody reads it again to verify it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <streambuf>
#include <fstream>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Poco {
class DigestEngine;
}

namespace Morvane::UpdateManager {

// Thread rules: one thread at a time.
class FileWriteStream : public std::ostream {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;

  // Opens `path` for binary reading and writing, without truncation, at
  // position 0; check is_open(). The file must exist.
  explicit FileWriteStream(const boost::filesystem::path& path);
  // Closes the file; a failure to write the last block is lost here, so
  // callers that care call close() first.
  ~FileWriteStream() override;

  bool is_open() const { return mBuffer.IsOpen(); }
  // Empties the file and goes back to its start; what is buffered is
  // dropped. The file is closed and opened anew, emptied, since Windows
  // refuses to cut a file that is open elsewhere. Sets badbit on failure.
  void Restart(const boost::filesystem::path& path);
  // Writes what is buffered and closes the file; sets badbit when either fails.
  void close();

  // From now on keeps the MD5 of the file from byte 0 to the write position:
  // the bytes before the write position are read from the file now (a
  // resume's kept part), the later ones are digested as they are written.
  // A seek, or a second call, starts over or ends it. With `withSha256`, the
  // SHA-256 of the same bytes is kept beside it. False (and no digest) when
  // the file cannot be read or a digest is unavailable.
  bool DigestFromStart(bool withSha256 = false);
  // After close(): the digest kept, as 32 lowercase hexadecimal digits, and
  // the number of bytes it covers; "" and -1 when none was kept.
  const std::string& WrittenChecksum() const { return mBuffer.WrittenChecksum(); }
  int64_t WrittenSize() const { return mBuffer.WrittenSize(); }
  // After close(): the SHA-256 of the same bytes (64 lowercase hexadecimal
  // digits); "" when none was kept.
  const std::string& WrittenSha256() const { return mBuffer.WrittenSha256(); }

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer();
    // Opens `path` at position 0; `mode` adds std::ios::trunc to empty it.
    bool Open(const boost::filesystem::path& path, std::ios::openmode mode = std::ios::openmode());
    // Forgets the buffered bytes.
    void Discard() { setp(mData.data(), mData.data() + mData.size()); }
    bool IsOpen() const { return mFile.is_open(); }
    bool Close();
    bool DigestFromStart(bool withSha256);
    const std::string& WrittenChecksum() const { return mChecksum; }
    const std::string& WrittenSha256() const { return mSha256; }
    int64_t WrittenSize() const { return mChecksum.empty() ? -1 : mDigestedSize; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    // Writes the buffered bytes to the file (and to the digest); false when
    // the file refused them.
    bool Drain();
    // Digests the file's first `count` bytes, read from the file; leaves the
    // file position at `count`. False on a short read.
    bool DigestFilePrefix(int64_t count);
    // Ends the digests and keeps their texts.
    void FinishDigest();
    // Adds `count` bytes to the digests kept.
    void Digest(const char* data, size_t count);
    // Forgets the digests being kept.
    void DropDigests();

    std::filebuf mFile;
    std::vector<char> mData;
    int64_t mFilePosition = 0;  // Where the first buffered byte goes.
    std::unique_ptr<Poco::DigestEngine> mDigest;  // Set while a digest is kept.
    int64_t mDigestedSize = 0;                    // Bytes the digest covers.
    std::string mChecksum;                        // The finished digest.
    std::unique_ptr<Poco::DigestEngine> mSha256Digest;  // Set while a SHA-256 is kept beside mDigest.
    std::string mSha256;                                // The finished SHA-256.
  };

  Buffer mBuffer;
};

}  // namespace Morvane::UpdateManager
