// Why a download or install run failed, as the engine knows it: carried with
// the product's status so that the window can say it in plain words.
#pragma once

#include <cstdint>

namespace Morvane::UpdateManager {

// The numbers appear in logs and are stable; new causes go at the end.
enum class FailureReason : uint32_t {
  None = 0,                    // No failure, or one the engine cannot name.
  ServerUnreachable = 1,       // The server could not be reached or answered nothing usable.
  DownloadBrokeOff = 2,        // The download broke off too often.
  FileDamaged = 3,             // A downloaded file does not match its size or digests.
  NotSigned = 4,               // The release is not signed by the publisher.
  OlderThanInstalled = 5,      // The release is older than the installed one.
  Expired = 6,                 // The release's signature has expired.
  DiskFull = 7,                // Not enough disk space.
  NoDownloadFolder = 8,        // No usable Downloads folder.
  InstallerExitCode = 9,       // The installer ended with a non-zero code (Failure::mExitCode).
  AdministratorDeclined = 10,  // The administrator prompt was declined.
  AnotherInstallation = 11,    // Another installation is in progress.
  InstallerNotStarted = 12,    // The installer could not be started at all.
  InstallerNotSigned = 13,     // The installer's code signature is not the publisher's.
  Recalled = 14,               // The publisher recalled the release.
};

// The last enumerator; tables of every cause run up to it.
inline constexpr FailureReason kLastFailureReason = FailureReason::Recalled;

// Short English name for log lines ("file damaged"); "<unknown reason>" beyond the last.
const char* FailureReasonName(FailureReason reason);

// The cause of a product's last failed run; reset when a new run starts.
struct Failure {
  FailureReason mReason = FailureReason::None;
  // The installer's exit code, meaningful with InstallerExitCode.
  int mExitCode = 0;

  bool operator==(const Failure& other) const { return mReason == other.mReason && mExitCode == other.mExitCode; }
  bool operator!=(const Failure& other) const { return !(*this == other); }
};

}  // namespace Morvane::UpdateManager
