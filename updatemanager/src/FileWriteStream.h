// Output stream for downloads: writes into an existing file without
// truncating it, hands the file system large blocks rather than one small
// write per chunk, and reports its write position without asking the file
// system (the HTTP client asks after every chunk).
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <fstream>
#include <vector>

#include <boost/filesystem/path.hpp>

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

   protected:
    int_type overflow(int_type c) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    // Writes the buffered bytes to the file; false when it refused them.
    bool Drain();

    std::filebuf mFile;
    std::vector<char> mData;
    int64_t mFilePosition = 0;  // Where the first buffered byte goes.
  };

  Buffer mBuffer;
};

}  // namespace Morvane::UpdateManager
