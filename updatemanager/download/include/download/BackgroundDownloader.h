// Background download of one installer, or of an ordered list of component
// files, into the download folder: resume of a partial file, verification of
// size and MD5, and an outcome readable from other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "ThreadChecker.h"
#include "download/DownloadVerification.h"
#include "model/FailureReason.h"
#include "net/HttpClient.h"
#include "platform/VolumeSpace.h"

namespace Morvane::UpdateManager {

class FileWriteStream;

// One file to download; copied by value into the downloader and its task.
struct DownloadMessage {
  std::string mUrl;
  std::string mFilePath;          // Destination on disk.
  std::string mExpectedChecksum;  // 32 lowercase hex digits; empty: cannot be verified, fails.
  std::string mExpectedSha256;    // 64 lowercase hex digits; empty: not compared.
  int64_t mExpectedSize = 0;      // For progress only; the size check uses the server's length.
  int64_t mStartingPosition = 0;  // Bytes the caller believes are already on disk.
  std::string mHash;              // Component identifier; empty for a single download.
};

// Outcome of a download; the numbers appear in logs and are stable.
enum class DownloadStatus : int32_t {
  Idle = 0,         // Nothing running yet, or nothing to do.
  InProgress = 1,   // A file (or the next component) is being transferred.
  Interrupted = 2,  // Stopped early; the partial file stays for a resume.
  Paused = 3,       // Stopped by Stop().
  Complete = 4,     // The file, or the last of the list, arrived and was verified.
  Failed = 5,       // Verification failed, or an error with at most 32768 bytes on disk.
};

std::ostream& operator<<(std::ostream& out, DownloadStatus status);

// Start's `single`: the message's one file, or the component list.
inline constexpr bool kSingleFile = true;
inline constexpr bool kComponentList = false;

// Usage: Start() or StartComponents(), poll mStatus and GetProgress(), read
// the checksums and extensions once mStatus is Complete; Stop() to pause.
//
// Thread rules: Start, StartComponents, Stop, Wait and destruction are called
// from one owning thread (checked, see ThreadChecker.h); each waits for the
// previous task before it changes anything. The task runs on a worker of a
// shared thread pool, one task per downloader at a time, and writes
// mStatus, mProgress and mComponentIndex (atomics, readable from any thread
// at any time). Every other member may be read by the owner only while no
// task runs, or, for the checksums and extensions, once mStatus is Complete.
// mSkippedHashes may be appended to only while no task runs. No exception
// leaves the task.
class BackgroundDownloader {
 public:
  // Size below which an unexplained error makes a file Failed rather than
  // Interrupted, and the tail fetched again on a resume.
  static constexpr int64_t kResumeOverlap = 32768;
  // A transfer slower than this for this long counts as a broken connection
  // (as curl's --speed-limit and --speed-time); the resume rules then apply.
  static constexpr int64_t kLowSpeedBytesPerSecond = 1024;
  static constexpr int kLowSpeedSeconds = 30;
  // Most bytes a file may reach when neither the server nor the description
  // gave its size: an endless body must not fill the disk.
  static constexpr int64_t kUnannouncedSizeLimit = int64_t{4} << 30;
  // A download stops before the free space of its volume would fall below
  // the smaller of these: a full system volume breaks more than the update.
  static constexpr int64_t kFreeSpaceReserve = int64_t{1} << 30;
  static constexpr int kFreeSpaceReservePercent = 5;
  // How many bytes may be written between two looks at the free space.
  static constexpr int64_t kFreeSpaceCheckInterval = int64_t{8} << 20;

  // The client watches the low-speed rule (change it with mHttpClient.SetTransferLimits).
  BackgroundDownloader();
  // Stops and waits for a running task.
  ~BackgroundDownloader();
  BackgroundDownloader(const BackgroundDownloader&) = delete;
  BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

  // Stops any previous task, then downloads `inMsg` in the background
  // (`single` kSingleFile), or walks mComponents from mComponentIndex
  // (kComponentList; the message then only seeds the first progress figure).
  // A file already at the destination gives the starting position. A file
  // whose address begins with "ftp" (any case) is not fetched: the task ends
  // Failed and writes nothing.
  void Start(const DownloadMessage& inMsg, bool single);

  // Replaces the component list by `components` minus those whose hash is in
  // mSkippedHashes, and starts it from its first entry. An empty list does
  // nothing; a list whose every entry was skipped fetches nothing and ends
  // Complete.
  void StartComponents(const std::vector<DownloadMessage>& components);

  // Stops the task (it ends Paused): its connection is shut down at once,
  // whatever the server does; waits until it has ended, then clears
  // mSkippedHashes. Safe without a task.
  void Stop();

  // Waits until the running task, if any, has ended.
  void Wait();

  // Overall progress, 0.0 to 1.0: the current file's, or for a list the
  // components' expected sizes weighted; 0.0 when their total is 0.
  double GetProgress() const;

  std::atomic<int32_t> mKeepRunning{0};  // 1 while the task may go on.
  std::atomic<double> mProgress{0.0};    // Current file, 0.0 to 1.0.
  std::atomic<DownloadStatus> mStatus{DownloadStatus::Idle};
  // Why the task ended Failed; stored before mStatus, None after a start.
  std::atomic<FailureReason> mFailureReason{FailureReason::None};
  // The server answered busy (429, 503): the seconds its Retry-After asks
  // for, the task then ending Interrupted with whatever is on disk kept; -1
  // otherwise. Stored before mStatus, -1 after a start.
  std::atomic<int64_t> mRetryAfterSeconds{-1};
  HttpClient mHttpClient;
  int64_t mSize = 0;                              // Bytes of the current file; after verification, measured on disk.
  int64_t mTotalLenght = 0;                       // Size the file must reach; -1 when the server gave no length.
  std::string mChecksum;                          // MD5 measured for a single download.
  std::vector<std::string> mComponentChecksums;   // One slot per component last given.
  std::string mDownloadExtension;                 // ".exe" style, as the server named the file.
  std::vector<std::string> mComponentExtensions;  // One slot per component last given.
  std::vector<DownloadMessage> mComponents;       // Components to fetch, in order.
  std::atomic<int32_t> mComponentIndex{-1};       // Current component; -1: single or finished.
  int64_t mComponentsTotalSize = 0;               // Sum of mComponents' expected sizes.
  std::vector<std::string> mSkippedHashes;        // Components fetched by another download.
  // The limits of a file's growth; changed by the owner only while no task
  // runs (tests make them small, or a volume full).
  int64_t mUnannouncedSizeLimit = kUnannouncedSizeLimit;
  std::function<bool(const std::string&, Platform::VolumeSpace&)> mVolumeSpace = Platform::GetVolumeSpace;
  // Extra headers of every request, and the clock (seconds since 1970) a
  // Retry-After date is read with (empty: the system's); changed by the
  // owner only while no task runs.
  std::map<std::string, std::string> mRequestHeaders;
  std::function<int64_t()> mClock;

 private:
  // Requests a stop and waits for the task, keeping mSkippedHashes.
  void StopTask();
  // Body of the background task.
  void Run(const DownloadMessage& message, bool single);
  // Downloads and verifies one file; leaves the outcome in mStatus.
  void DownloadFile(const DownloadMessage& inMsg);
  // The part of DownloadFile that may throw: choose the start, transfer, verify.
  void TransferAndVerify(const DownloadMessage& inMsg, const boost::filesystem::path& path);
  // Where the transfer starts: 0, or a little before the end of a file kept
  // for a resume; a file of the wrong size is removed. Sets mProgress, mSize.
  int64_t ChooseStartPosition(const DownloadMessage& inMsg, const boost::filesystem::path& path);
  // Requests the file from `position` and copies the body into `file`;
  // leaves mStatus InProgress when it all arrived. False when the server
  // sent more than the file may hold.
  bool Transfer(const DownloadMessage& inMsg, FileWriteStream& file, const boost::filesystem::path& path,
                int64_t position);
  // Turns how the body ended (stop, break, error) into mStatus.
  void ClassifyBodyEnd();
  // Checks the finished file and moves on to the next component, if any.
  void Verify(const DownloadMessage& inMsg, const boost::filesystem::path& path, const FileDigests& written);
  // Sets mStatus to Failed with at most kResumeOverlap bytes written, else Interrupted.
  void SetErrorStatus();
  // Ends the task Failed for `reason`.
  void Fail(FailureReason reason);
  // Copies the body into `file`, never past `sizeLimit` (-1: none); leaves
  // mStatus InProgress when the body ended. False (and Failed) when the body
  // went on past the limit.
  bool ReceiveBody(std::ostream& file, const boost::filesystem::path& path, int64_t position, int64_t sizeLimit);
  // Throws FileWriteError when writing `coming` more bytes to `path` would
  // leave less free space on its volume than the reserve. A volume whose
  // space cannot be read is not judged.
  void CheckFreeSpace(const boost::filesystem::path& path, int64_t coming);
  // A stop was requested: logs the pause, sets Paused and returns true.
  bool AcknowledgeStop();
  // The server answered a resume with the whole file: empties the file and
  // rewinds `file` and the progress; returns the new write position, 0.
  int64_t RestartWithWholeBody(FileWriteStream& file, const boost::filesystem::path& path);

  std::future<void> mFuture;   // The running or last task.
  ThreadChecker mOwnerThread;  // The thread that starts, stops and waits for tasks.
};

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
