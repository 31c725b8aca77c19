// The MD5 (and, when asked, the SHA-256) of a file taken while another thread writes it: a thread of its
// own reads the file behind the writer (from the system's cache, where the
// written bytes still are), so that the writer never waits for the digest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "download/DownloadVerification.h"

namespace Morvane::UpdateManager {

// Thread rules: every public call from the one writer thread; the digest runs
// on a thread owned by the object, stopped and joined by Result() or the
// destructor. Nothing thrown on that thread leaves it.
class FileDigestFollower {
 public:
  // Opens `path` for reading; check IsOpen(). The bytes before `written`
  // are final and may be digested at once. The SHA-256 is taken too
  // `withSha256` (kWithSha256).
  FileDigestFollower(const boost::filesystem::path& path, int64_t written, bool withSha256 = kMd5Only);
  // Stops the digest where it is and joins its thread.
  ~FileDigestFollower();

  FileDigestFollower(const FileDigestFollower&) = delete;
  FileDigestFollower& operator=(const FileDigestFollower&) = delete;

  bool IsOpen() const { return mThread.joinable(); }
  // The bytes before `written` are final.
  void Advance(int64_t written);
  // No more bytes come: the digest covers exactly the first `size` bytes.
  void Finish(int64_t size);
  // After Finish: waits for the digests, which cover the `size` bytes given
  // to Finish; none (empty, size -1) when the file could not be read that far.
  FileDigests Result();

 private:
  void Run();
  // Waits until bytes beyond `digested` are final, or the end or a stop;
  // returns how many may be read now (0: nothing more will come).
  int64_t WaitForBytes(int64_t digested);
  void Stop();

  std::ifstream mFile;
  const bool mWithSha256;
  std::mutex mMutex;  // Guards the six below.
  std::condition_variable mChanged;
  int64_t mWritten = 0;
  bool mFinished = false;
  bool mStopped = false;
  bool mWaiting = false;  // The digest thread waits for bytes.
  FileDigests mDigests;   // Set by the digest thread when it read to the end.
  std::thread mThread;
};

}  // namespace Morvane::UpdateManager
