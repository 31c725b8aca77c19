// The decisions of one update run: what follows each report of the engine,
// for the exit-time window and for the background download alike. It takes
// copies of what the engine reports and answers with the next action; the
// window and the prefetch carry actions out and decide nothing themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "RetrySchedule.h"
#include "model/FailureReason.h"
#include "model/ProductStatus.h"

namespace Morvane::Updater {

// The status lines a run asks for; the window turns them into words of the
// user's language (Translated in Translations.h).
enum class TextId { Downloading, Installing, UpdateFailed, InstallFailed, ServerBusy };

// What the engine reports about the product, copied at one moment.
struct RunSnapshot {
  // False when the engine holds no such product; nothing else is then set.
  bool mKnown = false;
  uint32_t mStatus = UpdateManager::Unknown;
  // The cause of the last failed download or install run.
  UpdateManager::Failure mFailure;
  double mDownloadProgress = 0.0;
  // -1.0 while there is none.
  double mInstallProgress = -1.0;
  // Why the release must not be fetched or installed (outside text, for
  // logs), empty when it may; and its cause for the user.
  std::string mRefusal;
  UpdateManager::FailureReason mRefusalReason = UpdateManager::FailureReason::None;
  // The product's identifier and versions, outside texts, for logs.
  std::string mProduct;
  std::string mLatestVersion;
  std::string mInstalledVersion;
  bool mHasDownloadFolder = false;
  // The resources server asked to be left alone until then (seconds since
  // 1970-01-01 UTC); 0 when it did not.
  int64_t mServerPausedUntil = 0;
  // An interrupted download was answered busy: the seconds the server asked
  // for; -1 otherwise.
  int64_t mRetryAfterSeconds = -1;
  // The share of installations the release is offered to, in basis points,
  // and this installation's bucket for it: offered when the bucket is below.
  uint32_t mRolloutShare = 10000;
  uint32_t mRolloutBucket = 0;
};

// Whom the run serves: the exit-time update installs and restarts the
// product; the prefetch only fetches and confirms the release.
enum class RunMode { Update, Prefetch };

// What to do next. Each step names what the driver does; the fields after it
// say with what.
enum class RunStep {
  Nothing,          // nothing changes
  Abandon,          // nothing can be updated: end at once, no window, no restart
  Skip,             // not a failure and nothing to do: no window, the product restarted with its
                    // own arguments, mLogLine logged; a prefetch is done
  StartDownload,    // launch the whole download (afresh when mForce), then report Launched
  ResumeLater,      // after mDelay, without blocking, report ResumeDue; with mText ServerBusy, that status line
  FetchAfresh,      // status line mText, empty bar, no buttons; a forced download, then report Launched
  StartInstall,     // launch the silent install, then report Launched
  ShowDownloading,  // status line mText, bar at mProgress
  ShowInstalling,   // status line mText, bar at mProgress, no buttons and no cause
  ShowProgress,     // bar at mProgress, nothing else
  UpdateFailed,     // status line mText with mFailure's cause; the run ends and the product restarts
                    // with auto-update disabled; a prefetch fails
  InstallFailed,    // status line mText with mFailure's cause, no bar, both buttons; the run waits
  Finish,           // installed (the download's files dropped) or, for a prefetch, confirmed: the run
                    // ends and the product restarts with its own arguments
  ReportUnhandled,  // a status no row handles (mStatus): reported, the run carries on
};

// Why the run ends, or what it reports; one per row of the run's table.
enum class RunCause {
  None,
  ProductAbsent,       // the engine has no such product
  NoUsableRelease,     // the server described no usable release
  DownloadNotStarted,  // the engine would not launch the download
  UpToDate,            // the release is not newer than the installed one
  AlreadyConfirmed,    // a prefetch finds the release fetched and confirmed before
  Refused,             // the release is refused (signature, expiry, an older one)
  NoDownloadFolder,    // there is no usable Downloads folder
  DownloadFailed,      // the download failed or could not be verified
  BrokeOff,            // six pauses or interruptions in a row
  UnexpectedStatus,    // a prefetch met a status that a download never reaches
  ProductMissing,      // the product disappeared from the engine during the run
  Installed,           // the install completed
  Confirmed,           // a prefetch fetched and confirmed the release
  TurnedOffByPolicy,   // the administrator turned updates of the product off
  HeldByPolicy,        // the release is outside the administrator's target version prefix
  ServerBusy,          // the server asked to be left alone for longer than a run waits
  NotOffered,          // the release's rollout does not reach this installation yet
};

// What the administrator's policy asks of the run (each empty when it asks
// nothing); the names and values are for the log line, escaped already.
struct RunRules {
  // The value that turned updates off, as "Update.demo=0".
  std::string mTurnedOffBy;
  // Only releases that are this version or start with it and a dot.
  std::string mVersionPrefix;
  // The value that set the prefix, as "TargetVersionPrefix=2.4".
  std::string mVersionPrefixBy;
  // The product's own "check now" (--ignore-rollout): the rollout share is not applied.
  bool mIgnoreRollout = false;
};

struct RunAction {
  RunStep mStep = RunStep::Nothing;
  RunCause mCause = RunCause::None;
  TextId mText = TextId::Downloading;
  UpdateManager::Failure mFailure;
  double mProgress = 0.0;
  // StartDownload: fetch the whole release afresh rather than resume.
  bool mForce = false;
  // UpdateFailed: remove whatever an earlier run left on disk for the release.
  bool mDiscardDownloads = false;
  std::chrono::milliseconds mDelay{0};
  // ReportUnhandled: the status.
  uint32_t mStatus = 0;
  // Skip: the line to log, outside texts already escaped.
  std::string mLogLine;
};

// Pauses and interruptions in a row that are resumed; the next one fails the run.
// Each resume waits ResumeBackoff, or what a busy server asked for.
inline constexpr int kResumesBeforeFailing = 5;

// Whether a release refused for `reason` is a failed update whatever the
// versions say: every refusal except an older release than one installed before.
[[nodiscard]] bool IsFailedWhateverTheVersions(UpdateManager::FailureReason reason);

// One run's decisions and the little it remembers between reports. Not
// thread-safe: the driver's one thread reports everything.
class UpdateRun {
 public:
  // `installedVersionGiven`: the product stated its own version.
  UpdateRun(RunMode mode, bool installedVersionGiven, RunRules rules = {});

  // Before anything is asked of the server about `product` (outside text):
  // Skip when the administrator turned its updates off, else Nothing.
  [[nodiscard]] RunAction Begin(const std::string& product);

  // The first report, right after the engine described the product.
  [[nodiscard]] RunAction Start(const RunSnapshot& product);
  // The engine announced a change of the product.
  [[nodiscard]] RunAction Changed(const RunSnapshot& product);
  // The engine gave an install run back, after reading the product again
  // from disk without announcing the status it found.
  [[nodiscard]] RunAction InstallReturned(const RunSnapshot& product);
  // A tick of the driver's poll, after the engine moved on.
  [[nodiscard]] RunAction Tick(const RunSnapshot& product);
  // The engine's answer to the launch that the last StartDownload,
  // FetchAfresh or StartInstall asked for.
  [[nodiscard]] RunAction Launched(bool launched, const RunSnapshot& product);
  // The delay of the last ResumeLater is over.
  [[nodiscard]] RunAction ResumeDue();
  // The user launched the installer again with its own interface.
  void InteractiveInstallLaunched();

  // The run's end is decided; later reports change nothing.
  bool HasEnded() const { return mEnded; }

  // The figures the resume waits are drawn from (SystemRandomSource unless set).
  void UseRandomSource(RandomSource random) { mRandom = std::move(random); }

 private:
  // What was launched and not yet reported back.
  enum class Launch { None, FirstDownload, Resume, AfreshAfterDownload, AfreshAfterInstall, Install };

  RunAction Follow(const RunSnapshot& product);
  RunAction FollowPrefetch(const RunSnapshot& product);
  RunAction Interrupted(const RunSnapshot& product);
  // The server asked to be left alone longer than the run waits.
  RunAction ServerBusy(const RunSnapshot& product, int64_t until);
  RunAction Download(bool force, Launch launch);
  RunAction Afresh(Launch launch);
  RunAction Install();
  RunAction Failed(RunCause cause, const UpdateManager::Failure& failure);
  RunAction InstallFailedWith(const UpdateManager::Failure& failure);
  RunAction Ended(RunAction action);

  const RunMode mMode;
  const bool mInstalledVersionGiven;
  const RunRules mRules;
  Launch mLaunch = Launch::None;
  // The silent install was launched: a failure offers it again, and a
  // download status no longer means a download.
  bool mInstallerLaunched = false;
  // The engine holds an install launched here, until it gives the run back.
  bool mInstallPending = false;
  // The run started from a release found on disk and has not fetched it afresh yet.
  bool mFreshFetchLeft = false;
  bool mResumeWaiting = false;
  int mInterruptions = 0;
  bool mEnded = false;
  RandomSource mRandom = SystemRandomSource();
};

}  // namespace Morvane::Updater
