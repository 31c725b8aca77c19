#include "UpdateRun.h"

#include <string>
#include <utility>

#include "LogText.h"
#include "policy/Policy.h"
#include "resources/ReleaseVerifier.h"
#include "resources/Rollout.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {

// A download status after the installer's launch: once the engine has given
// the run back, the install came back without running (its file failed
// verification) and the engine's refresh went back to what lies on disk;
// nothing will move it on.
bool IsInstallAbandoned(uint32_t status) {
  return status == UM::UpdateNeeded || status == UM::DownloadPaused || status == UM::DownloadInterrupted ||
         status == UM::InstallerAvailable;
}

bool IsPartial(uint32_t status) { return status == UM::DownloadPaused || status == UM::DownloadInterrupted; }

RunAction Step(RunStep step, RunCause cause = RunCause::None) {
  RunAction action;
  action.mStep = step;
  action.mCause = cause;
  return action;
}

RunAction Show(RunStep step, TextId text, double progress) {
  RunAction action = Step(step);
  action.mText = text;
  action.mProgress = progress;
  return action;
}

}  // namespace

bool IsFailedWhateverTheVersions(UM::FailureReason reason) { return reason != UM::FailureReason::OlderThanInstalled; }

UpdateRun::UpdateRun(RunMode mode, bool installedVersionGiven, RunRules rules)
    : mMode(mode), mInstalledVersionGiven(installedVersionGiven), mRules(std::move(rules)) {}

RunAction UpdateRun::Begin(const std::string& product) {
  if (mRules.mTurnedOffBy.empty()) return {};
  RunAction skip = Step(RunStep::Skip, RunCause::TurnedOffByPolicy);
  skip.mLogLine = "Updates of " + LogText(product) + " are turned off by policy " + mRules.mTurnedOffBy;
  return Ended(skip);
}

RunAction UpdateRun::Start(const RunSnapshot& product) {
  // Nothing was asked of a server that asked to be left alone; a busy server is no failed update.
  if (product.mServerPausedUntil != 0) return ServerBusy(product, product.mServerPausedUntil);
  if (!product.mKnown) return Ended(Step(RunStep::Abandon, RunCause::ProductAbsent));
  const uint32_t status = product.mStatus;
  if (status == UM::Unknown || status == UM::Error) return Ended(Step(RunStep::Abandon, RunCause::NoUsableRelease));

  const bool refused = !product.mRefusal.empty();
  // Up to date by the product's word, or by what an updater installed
  // before; a release refused for its trust stays a failed update.
  const bool olderRefusalAccepted = mInstalledVersionGiven && !IsFailedWhateverTheVersions(product.mRefusalReason);
  if (status == UM::UpToDate && (!refused || olderRefusalAccepted)) {
    RunAction skip = Step(RunStep::Skip, RunCause::UpToDate);
    skip.mLogLine = "Release " + LogText(product.mLatestVersion) + " of " + LogText(product.mProduct) +
                    " is not newer than the installed " + LogText(product.mInstalledVersion) + ": up to date";
    return Ended(skip);
  }
  if (refused) {
    // Whatever an earlier run left must not be installed later.
    RunAction failed = Failed(RunCause::Refused, {product.mRefusalReason});
    failed.mDiscardDownloads = true;
    return failed;
  }
  // Held back by the administrator: not a failure. A release fetched before
  // and no longer admitted is not installed either.
  if (!mRules.mVersionPrefix.empty() && !UM::IsVersionAdmitted(product.mLatestVersion, mRules.mVersionPrefix)) {
    RunAction skip = Step(RunStep::Skip, RunCause::HeldByPolicy);
    skip.mLogLine = "Release " + LogText(product.mLatestVersion) + " of " + LogText(product.mProduct) +
                    " held back by policy " + mRules.mVersionPrefixBy;
    return Ended(skip);
  }
  // Not offered to this installation yet: not a failure. A release fetched
  // before a lowered share is not installed either.
  if (!mRules.mIgnoreRollout && product.mRolloutBucket >= product.mRolloutShare) {
    RunAction skip = Step(RunStep::Skip, RunCause::NotOffered);
    skip.mLogLine = "Release " + LogText(product.mLatestVersion) + " of " + LogText(product.mProduct) +
                    " not yet offered to this installation (rollout " + UM::RolloutPercentText(product.mRolloutShare) +
                    " %)";
    return Ended(skip);
  }
  if (!product.mHasDownloadFolder) return Failed(RunCause::NoDownloadFolder, {UM::FailureReason::NoDownloadFolder});

  if (mMode == RunMode::Prefetch) {
    if (status == UM::InstallerAvailable) return Ended(Step(RunStep::Finish, RunCause::AlreadyConfirmed));
    return Download(false, Launch::FirstDownload);
  }
  // A release fetched in the background is installed (it is checked again
  // first), a partial one resumed; anything else is fetched afresh. What was
  // found on disk is fetched afresh once more when it turns out refused.
  if (status == UM::InstallerAvailable) {
    mFreshFetchLeft = true;
    return Install();
  }
  mFreshFetchLeft = IsPartial(status);
  return Download(!mFreshFetchLeft, Launch::FirstDownload);
}

RunAction UpdateRun::Changed(const RunSnapshot& product) {
  // Once the run's end is decided, later changes (the refresh after the
  // install, the cancel that deletes the download) change nothing.
  if (mEnded) return {};
  if (!product.mKnown) return Failed(RunCause::ProductMissing, {UM::FailureReason::ServerUnreachable});
  return mMode == RunMode::Prefetch ? FollowPrefetch(product) : Follow(product);
}

RunAction UpdateRun::InstallReturned(const RunSnapshot& product) {
  mInstallPending = false;
  // A missing product is reported by the next tick.
  if (mEnded || !product.mKnown) return {};
  return Follow(product);
}

RunAction UpdateRun::Tick(const RunSnapshot& product) {
  if (mEnded) return {};
  if (!product.mKnown) return Failed(RunCause::ProductMissing, {UM::FailureReason::ServerUnreachable});
  if (product.mStatus == UM::DownloadInProgress) return Show(RunStep::ShowProgress, {}, product.mDownloadProgress);
  // A negative install progress (none known yet) leaves the bar as it is.
  if (product.mStatus == UM::InstallInProgress && product.mInstallProgress >= 0)
    return Show(RunStep::ShowProgress, {}, product.mInstallProgress);
  return {};
}

RunAction UpdateRun::Launched(bool launched, const RunSnapshot& product) {
  const Launch launch = mLaunch;
  mLaunch = Launch::None;
  switch (launch) {
    case Launch::FirstDownload:
      if (!launched) return Ended(Step(RunStep::Abandon, RunCause::DownloadNotStarted));
      return Show(RunStep::ShowDownloading, TextId::Downloading, 0.0);
    case Launch::AfreshAfterDownload:
      return launched ? RunAction{} : Failed(RunCause::DownloadFailed, product.mFailure);
    case Launch::AfreshAfterInstall:
      return launched ? RunAction{} : InstallFailedWith(product.mFailure);
    case Launch::Install:
      mInstallPending = launched;
      return launched ? RunAction{} : InstallFailedWith(product.mKnown ? product.mFailure : UM::Failure{});
    case Launch::Resume:
    case Launch::None:
      break;
  }
  return {};
}

RunAction UpdateRun::ResumeDue() {
  if (mEnded || !mResumeWaiting) return {};
  mResumeWaiting = false;
  return Download(false, Launch::Resume);
}

void UpdateRun::InteractiveInstallLaunched() { mInstallPending = true; }

RunAction UpdateRun::Follow(const RunSnapshot& product) {
  const uint32_t status = product.mStatus;
  if (mInstallerLaunched && IsInstallAbandoned(status)) {
    // While the engine holds the install, such a status is an earlier
    // report repeated; once it gave the run back, the install is over.
    if (mInstallPending) return {};
    if (mFreshFetchLeft) return Afresh(Launch::AfreshAfterInstall);
    return InstallFailedWith(product.mFailure);
  }
  switch (status) {
    case UM::UpdateNeeded:
    case UM::DownloadInProgress:
      mInterruptions = 0;
      return Show(RunStep::ShowDownloading, TextId::Downloading, product.mDownloadProgress);
    case UM::DownloadPaused:
    case UM::DownloadInterrupted:
      return Interrupted(product);
    case UM::DownloadError:
      // A resumed partial file that fails verification is removed by the
      // downloader; the whole release is fetched once more.
      if (!mInstallerLaunched && mFreshFetchLeft) return Afresh(Launch::AfreshAfterDownload);
      [[fallthrough]];
    case UM::Error:
    case UM::InstallError:  // a failed installer can be retried interactively
      if (mInstallerLaunched) return InstallFailedWith(product.mFailure);
      return Failed(RunCause::DownloadFailed, product.mFailure);
    case UM::InstallerAvailable:
      return Install();
    case UM::InstallInProgress:
      // A retry from "Install failed." brings the bar back.
      return Show(RunStep::ShowInstalling, TextId::Installing, product.mInstallProgress);
    case UM::InstallComplete:
      return Ended(Step(RunStep::Finish, RunCause::Installed));
    default: {
      RunAction unhandled = Step(RunStep::ReportUnhandled);
      unhandled.mStatus = status;
      return unhandled;
    }
  }
}

RunAction UpdateRun::FollowPrefetch(const RunSnapshot& product) {
  switch (product.mStatus) {
    case UM::InstallerAvailable:
      return Ended(Step(RunStep::Finish, RunCause::Confirmed));
    case UM::DownloadError:
    case UM::Error:
      return Failed(RunCause::DownloadFailed, product.mFailure);
    case UM::DownloadPaused:
    case UM::DownloadInterrupted:
      // Counted over the whole prefetch: its polls see the resumed download
      // in progress between any two interruptions.
      return Interrupted(product);
    case UM::DownloadInProgress:
      return Show(RunStep::ShowDownloading, TextId::Downloading, product.mDownloadProgress);
    default:
      return Failed(RunCause::UnexpectedStatus, product.mFailure);
  }
}

RunAction UpdateRun::Interrupted(const RunSnapshot& product) {
  const int64_t busySeconds = product.mRetryAfterSeconds;
  // The partial file stays for a later run.
  if (busySeconds > kLongestBusyWait.count()) return ServerBusy(product, product.mServerPausedUntil);
  if (mInterruptions++ >= kResumesBeforeFailing)
    return Failed(RunCause::BrokeOff, {UM::FailureReason::DownloadBrokeOff});
  mResumeWaiting = true;
  RunAction resume = Step(RunStep::ResumeLater);
  if (busySeconds >= 0) {
    resume.mDelay = std::chrono::seconds(busySeconds);
    resume.mText = TextId::ServerBusy;
    resume.mProgress = product.mDownloadProgress;
  } else {
    resume.mDelay = ResumeBackoff(mInterruptions, mRandom());
  }
  return resume;
}

RunAction UpdateRun::ServerBusy(const RunSnapshot& product, int64_t until) {
  RunAction skip = Step(RunStep::Skip, RunCause::ServerBusy);
  skip.mLogLine = "The server is busy: nothing asked of it for " + LogText(product.mProduct) +
                  (until != 0 ? " until " + UM::UtcTimeText(until) : std::string(" for a while"));
  return Ended(skip);
}

RunAction UpdateRun::Download(bool force, Launch launch) {
  mLaunch = launch;
  mResumeWaiting = false;
  RunAction download = Step(RunStep::StartDownload);
  download.mForce = force;
  return download;
}

RunAction UpdateRun::Afresh(Launch launch) {
  // Once per run: the release found on disk at the start was refused (at
  // install or at the end of its resume).
  mFreshFetchLeft = false;
  mInstallerLaunched = false;
  mInterruptions = 0;
  mResumeWaiting = false;
  mLaunch = launch;
  RunAction afresh = Show(RunStep::FetchAfresh, TextId::Downloading, 0.0);
  afresh.mForce = true;
  afresh.mLogLine = "The release found on disk was refused; fetching it again";
  return afresh;
}

RunAction UpdateRun::Install() {
  mInstallerLaunched = true;
  mResumeWaiting = false;
  mLaunch = Launch::Install;
  // The bar shows its busy state until the install reports progress.
  return Show(RunStep::StartInstall, TextId::Installing, -1.0);
}

RunAction UpdateRun::Failed(RunCause cause, const UM::Failure& failure) {
  RunAction failed = Show(RunStep::UpdateFailed, TextId::UpdateFailed, 0.0);
  failed.mCause = cause;
  failed.mFailure = failure;
  return Ended(failed);
}

RunAction UpdateRun::InstallFailedWith(const UM::Failure& failure) {
  RunAction failed = Step(RunStep::InstallFailed, RunCause::None);
  failed.mText = TextId::InstallFailed;
  failed.mFailure = failure;
  return failed;
}

RunAction UpdateRun::Ended(RunAction action) {
  mEnded = true;
  return action;
}

}  // namespace Morvane::Updater
