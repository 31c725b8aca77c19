#include "FileDigestFollower.h"
#include "model/FilePaths.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "FileDigester.h"

namespace Morvane::UpdateManager {

namespace {
// Reads behind the writer, one system call each.
constexpr int64_t kReadSize = 256 * 1024;
}  // namespace

FileDigestFollower::FileDigestFollower(const boost::filesystem::path& path, int64_t written, bool withSha256)
    : mWithSha256(withSha256), mWritten(written) {
  mFile.rdbuf()->pubsetbuf(nullptr, 0);
  mFile.open(StreamPath(path), std::ios::binary);
  if (mFile.is_open()) mThread = std::thread([this] { Run(); });
}

FileDigestFollower::~FileDigestFollower() {
  Stop();
  if (mThread.joinable()) mThread.join();
}

void FileDigestFollower::Advance(int64_t written) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWritten = written;
  // Woken only when it waits: most blocks are written while it reads.
  if (mWaiting) mChanged.notify_one();
}

void FileDigestFollower::Finish(int64_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWritten = size;
  mFinished = true;
  mChanged.notify_one();
}

FileDigests FileDigestFollower::Result() {
  if (mThread.joinable()) mThread.join();
  std::lock_guard<std::mutex> lock(mMutex);
  return mDigests;
}

void FileDigestFollower::Stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  mStopped = true;
  mChanged.notify_one();
}

int64_t FileDigestFollower::WaitForBytes(int64_t digested) {
  std::unique_lock<std::mutex> lock(mMutex);
  mWaiting = true;
  mChanged.wait(lock, [&] { return mStopped || mFinished || mWritten > digested; });
  mWaiting = false;
  return mStopped ? 0 : mWritten - digested;
}

void FileDigestFollower::Run() {
  try {
    // The same digests as for the checksums of files on disk.
    FileDigester digester(mWithSha256);
    std::vector<char> block(kReadSize);
    int64_t digested = 0;
    for (;;) {
      const int64_t ready = WaitForBytes(digested);
      if (ready <= 0) break;
      const auto wanted = static_cast<std::streamsize>(std::min(ready, kReadSize));
      // The writer wrote these bytes already: a short read means the file changed.
      if (mFile.read(block.data(), wanted).gcount() != wanted) return;
      digester.Update(block.data(), static_cast<size_t>(wanted));
      digested += wanted;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mFinished || mStopped || digested != mWritten) return;
    mDigests = digester.Finish();
  } catch (const std::exception&) {
    // No digest: the verification reads the file itself.
  }
}

}  // namespace Morvane::UpdateManager
