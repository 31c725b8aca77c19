// What follows each report of the engine, as one table: the run is brought
// to a stage through its own operations, given one report, and its answer is
// compared. No engine, no window, no display.
#include "UpdateRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace UM = Morvane::UpdateManager;
using namespace Morvane::Updater;
using UM::FailureReason;

namespace {

// The two fractions differ so that an answer built from the wrong field of the snapshot fails its
// row: a download shown on the bar expects 0.25, an install 0.5. Both pass through unchanged, so
// the tests compare them exactly.
constexpr double kDownloadProgress = 0.25;
constexpr double kInstallProgress = 0.5;
// What the tables' random source always gives, and the wait of a first resume with it.
constexpr double kRandomFigure = 0.5;
// The first back-off has a bound of 1000 ms, and the wait is that bound times the random figure:
// 1000 * 0.5 = 500. It has to change together with kRandomFigure.
constexpr std::chrono::milliseconds kFirstResumeWait(500);
// Wed, 21 Oct 2015 07:28:00 UTC.
constexpr int64_t kPausedUntil = 1445412480;

// Where the run stands before the report.
enum class Stage {
  Fresh,         // nothing reported yet
  Downloading,   // started, the download launched
  FromDisk,      // started from a confirmed release on disk, its install launched
  FromPartial,   // started from a partial download on disk, its resume launched
  Installing,    // downloaded, the silent install launched and held by the engine
  AfterInstall,  // the install completed and ended the run
  Prefetching,   // a prefetch, its download launched
};

// Each value picks the operation of the run that receives the row's product. ResumeDue has no
// value here because it needs a resume already waiting; the sequence tests below drive it.
enum class Report { Start, Changed, InstallReturned, Tick };

// The launch that the answer asks for, when it asks for one.
enum class LaunchResult { Launched, Refused };

// The engine's side of a row in short form, which SnapshotOf expands. Rows fill it by position, so
// the order of the members matters: in {UM::UpdateNeeded, R::None, R::None, false, true} the last
// value sets mNoDownloadFolder. A member added in the middle would shift the meaning of the longer
// rows.
struct Snap {
  // Has no default, so a row has to give it. It is not read when mAbsent is set, and those rows
  // write 0 as a filler.
  uint32_t mStatus;
  // The cause the product reports along with its status. It is separate from mRefusal: a failed
  // download or install carries this one, a release turned down at the start carries the other.
  FailureReason mFailure = FailureReason::None;
  // A refused release, and why (None: not refused).
  FailureReason mRefusal = FailureReason::None;
  // Leaves the whole snapshot as constructed, so the other members of the row have no effect.
  bool mAbsent = false;
  // Stated as a lack so that the default, false, gives a product that has its folder; SnapshotOf
  // turns it round.
  bool mNoDownloadFolder = false;
  // A busy answer to the download: the seconds it asked for; -1: none.
  int64_t mRetryAfter = -1;
  // The server paused until then (seconds since 1970); 0: not paused.
  int64_t mPausedUntil = 0;
};

// What the answer has to hold. The members left out of a row still count, apart from the two
// optional ones: {S::ResumeLater} also demands no cause, no failure, no force and no discarding.
struct Expected {
  RunStep mStep;
  RunCause mCause = RunCause::None;
  // Without a value the text is not compared at all, which differs from expecting some particular
  // text. Rows use that where the text is not their point.
  std::optional<TextId> mText = std::nullopt;
  FailureReason mFailure = FailureReason::None;
  // Without a value the progress is not compared. An expected 0.0 is therefore a real demand, as
  // in the refused rows, and not the same as leaving it out.
  std::optional<double> mProgress = std::nullopt;
  // Whether the download starts over instead of going on from a partial file. An update's start on
  // UpdateNeeded and a fetch afresh expect true; resumes and prefetches expect false.
  bool mForce = false;
  // True in the rows whose cause is Refused: what was downloaded of a refused release is to be
  // thrown away.
  bool mDiscard = false;
};

// One report and its answer. The test builds a run, brings it to mStage, hands it mProduct through
// mReport and compares the answer with mExpected.
struct Row {
  const char* mName;
  Stage mStage;
  // Passed to the run's constructor. It decides, for example, whether a refusal for
  // OlderThanInstalled with status UpToDate is skipped (given) or fails the update (not given).
  bool mInstalledVersionGiven;
  Report mReport;
  Snap mProduct;
  Expected mExpected;
  // Compared with HasEnded after the answer. A failed install keeps the run going, since the user
  // may still launch the installer; a failed update ends it.
  bool mEnds;
  // With Refused, the first answer has to ask for a launch, and mExpected then describes the
  // second answer, the one given to the news that the launch did not happen.
  LaunchResult mLaunch = LaunchResult::Launched;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.mName; }

// Expands a row's short form into the snapshot that the run's operations take. The rollout fields
// stay at their defaults, with which the rows here still expect downloads and installs; the
// rollout test sets them itself.
RunSnapshot SnapshotOf(const Snap& s) {
  RunSnapshot snapshot;
  // An absent product returns before mKnown is set, so nothing else in the snapshot is filled in
  // either.
  if (s.mAbsent) return snapshot;
  snapshot.mKnown = true;
  snapshot.mStatus = s.mStatus;
  snapshot.mFailure = {s.mFailure, 0};
  snapshot.mDownloadProgress = kDownloadProgress;
  snapshot.mInstallProgress = kInstallProgress;
  // Reason and text are set together, so a release that is not refused has neither. The text holds
  // a line break, as text from outside might.
  if (s.mRefusal != FailureReason::None) {
    snapshot.mRefusal = "refused\nforged line";
    snapshot.mRefusalReason = s.mRefusal;
  }
  // Ends in an escape character, which the log line tests expect to see written out as \x1b. The
  // literal has to stop there: a hexadecimal escape in C++ takes in all hexadecimal digits that
  // follow it.
  snapshot.mProduct = "demo\x1b";
  // Latest and installed version are equal here even for rows with status UpdateNeeded, and those
  // still expect a download. The run goes by the status, and the versions serve the log line.
  snapshot.mLatestVersion = "2.0";
  snapshot.mInstalledVersion = "2.0";
  snapshot.mHasDownloadFolder = !s.mNoDownloadFolder;
  // Zero is a real answer, a busy server that asks for no wait, so "none" has to be -1.
  snapshot.mRetryAfterSeconds = s.mRetryAfter;
  snapshot.mServerPausedUntil = s.mPausedUntil;
  return snapshot;
}

// The steps that ask the caller to start work and then to report through Launched whether it
// began. A row with LaunchResult::Refused makes sense only when its first answer is one of these.
bool IsLaunch(RunStep step) {
  return step == RunStep::StartDownload || step == RunStep::FetchAfresh || step == RunStep::StartInstall;
}

// Brings a run to `stage` through the reports that lead there, checking each step on the way.
void Prepare(UpdateRun& run, Stage stage) {
  // Checks the step first and then reports the launch as successful, which puts the run in the
  // stage after it. The snapshot says DownloadInProgress for installs too, and the answer is
  // dropped because only the run's new state matters here.
  const auto launch = [&run](const RunAction& action, RunStep expected) {
    ASSERT_EQ(action.mStep, expected);
    static_cast<void>(run.Launched(true, SnapshotOf({UM::DownloadInProgress})));
  };
  switch (stage) {
    case Stage::Fresh:
      return;
    case Stage::Downloading:
    case Stage::Prefetching:
      // Both stages take the same path, and what sets them apart is the mode the run was built
      // with. A caller that wants Prefetching has to construct the run with RunMode::Prefetch
      // beforehand.
      return launch(run.Start(SnapshotOf({UM::UpdateNeeded})), RunStep::StartDownload);
    case Stage::FromDisk:
      // The release is installed without a download in this run. That origin is what later lets a
      // refusal at install lead to FetchAfresh rather than to InstallFailed.
      return launch(run.Start(SnapshotOf({UM::InstallerAvailable})), RunStep::StartInstall);
    case Stage::FromPartial:
      // DownloadPaused at the start means a partial file is there to go on with. A later
      // DownloadError then leads to a fresh fetch, whereas the same report in stage Downloading
      // fails the update.
      return launch(run.Start(SnapshotOf({UM::DownloadPaused})), RunStep::StartDownload);
    case Stage::Installing:
      // Goes through the download on purpose. Starting from InstallerAvailable would also reach an
      // install, but as a release found on disk, and InstallReturned with UpdateNeeded would be
      // answered differently.
      Prepare(run, Stage::Downloading);
      return launch(run.Changed(SnapshotOf({UM::InstallerAvailable})), RunStep::StartInstall);
    case Stage::AfterInstall:
      Prepare(run, Stage::Installing);
      // InstallComplete ends the run at once, without waiting for InstallReturned. The rows for
      // this stage show that a late InstallReturned is then answered with Nothing.
      ASSERT_EQ(run.Changed(SnapshotOf({UM::InstallComplete})).mStep, RunStep::Finish);
      return;
  }
}

class UpdateRunTableTest : public ::testing::TestWithParam<Row> {};

TEST_P(UpdateRunTableTest, AnswersEachReport) {
  const Row& row = GetParam();
  // The mode follows from the stage, so rows with Stage::Fresh run here as an update. The starts
  // of a prefetch need a table and a test of their own for that reason.
  UpdateRun run(row.mStage == Stage::Prefetching ? RunMode::Prefetch : RunMode::Update, row.mInstalledVersionGiven);
  // A fixed figure makes the wait of a resume exact, so the delay can be compared at the end. It
  // is set before Prepare, ahead of the first report.
  run.UseRandomSource([] { return kRandomFigure; });
  Prepare(run, row.mStage);
  // A failed ASSERT in Prepare has returned only from Prepare. Without this check the row would go
  // on from the wrong stage and add misleading failures.
  if (HasFatalFailure()) return;
  const RunSnapshot product = SnapshotOf(row.mProduct);
  RunAction action;
  switch (row.mReport) {
    case Report::Start:
      action = run.Start(product);
      break;
    case Report::Changed:
      action = run.Changed(product);
      break;
    case Report::InstallReturned:
      action = run.InstallReturned(product);
      break;
    case Report::Tick:
      action = run.Tick(product);
      break;
  }
  // Plays a caller that could not start the work. The same product is handed in again, so its
  // failure becomes that of the answer: InstallerAvailable with NotSigned first yields
  // StartInstall, then InstallFailed with NotSigned.
  if (row.mLaunch == LaunchResult::Refused) {
    ASSERT_TRUE(IsLaunch(action.mStep));
    action = run.Launched(false, product);
  }

  const Expected& e = row.mExpected;
  EXPECT_EQ(action.mStep, e.mStep);
  EXPECT_EQ(action.mCause, e.mCause);
  if (e.mText) {
    EXPECT_EQ(action.mText, *e.mText);
  }
  EXPECT_EQ(action.mFailure.mReason, e.mFailure);
  // An exact comparison is right here, because the expected figures are either constants of the
  // answer or copied from the snapshot without arithmetic.
  if (e.mProgress) {
    EXPECT_EQ(action.mProgress, *e.mProgress);
  }
  EXPECT_EQ(action.mForce, e.mForce);
  EXPECT_EQ(action.mDiscardDownloads, e.mDiscard);
  EXPECT_EQ(run.HasEnded(), row.mEnds);
  if (action.mStep == RunStep::ResumeLater) {
    // A busy server's wait as it asked; otherwise the first back-off.
    const int64_t busy = row.mProduct.mRetryAfter;
    // A row with mRetryAfter 30 expects 30000 ms and one with 0 expects 0 ms. With -1 the wait is
    // the back-off, 500 ms, as each row brings at most one resume and so meets the first bound.
    EXPECT_EQ(action.mDelay, busy >= 0 ? std::chrono::milliseconds(busy * 1000) : kFirstResumeWait);
  }
}

using S = RunStep;
using C = RunCause;
using T = TextId;
using R = FailureReason;
// Names for the bare booleans of the rows, which are filled by position: this pair is for
// mInstalledVersionGiven, the next for mEnds.
constexpr bool kGiven = true;
constexpr bool kNotGiven = false;
constexpr bool kEnds = true;
constexpr bool kGoesOn = false;

// Where two facts compete, the rows fix which one wins. At the start a paused server or a refusal
// outranks a confirmed installer on disk. While downloading, a busy server is waited for up to 30
// seconds, and 31 ends the run without failure. A row's name becomes part of a test name, so it
// has to be unique in its table and made of letters, digits or underscores.
const Row kRows[] = {
    // The start: what the engine found when it described the product.
    {"StartAbsent",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {0, R::None, R::None, true},
     {S::Abandon, C::ProductAbsent},
     kEnds},
    {"StartUnknown", Stage::Fresh, kNotGiven, Report::Start, {UM::Unknown}, {S::Abandon, C::NoUsableRelease}, kEnds},
    {"StartError", Stage::Fresh, kNotGiven, Report::Start, {UM::Error}, {S::Abandon, C::NoUsableRelease}, kEnds},
    {"StartUpToDate", Stage::Fresh, kGiven, Report::Start, {UM::UpToDate}, {S::Skip, C::UpToDate}, kEnds},
    {"StartUpdateNeeded",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpdateNeeded},
     {S::StartDownload, C::None, std::nullopt, R::None, std::nullopt, true},
     kGoesOn},
    {"StartPartialResumes",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::DownloadInterrupted},
     {S::StartDownload},
     kGoesOn},
    {"StartConfirmedInstalls",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::InstallerAvailable},
     {S::StartInstall, C::None, T::Installing, R::None, -1.0},
     kGoesOn},
    {"StartWithoutDownloadFolder",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpdateNeeded, R::None, R::None, false, true},
     {S::UpdateFailed, C::NoDownloadFolder, T::UpdateFailed, R::NoDownloadFolder},
     kEnds},
    {"StartDownloadNotLaunched",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpdateNeeded},
     {S::Abandon, C::DownloadNotStarted},
     kEnds,
     LaunchResult::Refused},
    {"StartInstallNotLaunched",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::InstallerAvailable, R::NotSigned},
     {S::InstallFailed, C::None, T::InstallFailed, R::NotSigned},
     kGoesOn,
     LaunchResult::Refused},

    // A refused release is a failed update whatever the versions say; only a
    // release older than one installed before is up to date when the product
    // says it runs a version at least as new.
    {"RefusedNewer",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpdateNeeded, R::None, R::NotSigned},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::NotSigned, 0.0, false, true},
     kEnds},
    {"RefusedUnsignedNotNewer",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::NotSigned},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::NotSigned, 0.0, false, true},
     kEnds},
    {"RefusedExpiredNotNewer",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::Expired},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::Expired, 0.0, false, true},
     kEnds},
    {"RefusedUnreadableNotNewer",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::ServerUnreachable},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::ServerUnreachable, 0.0, false, true},
     kEnds},
    {"RefusedConfirmedOnDisk",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::InstallerAvailable, R::None, R::NotSigned},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::NotSigned, 0.0, false, true},
     kEnds},
    {"OlderThanInstalledNotNewerIsUpToDate",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::OlderThanInstalled},
     {S::Skip, C::UpToDate},
     kEnds},
    {"OlderThanInstalledWithoutVersionFails",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::OlderThanInstalled},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::OlderThanInstalled, 0.0, false, true},
     kEnds},
    {"OlderThanInstalledNewerFails",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpdateNeeded, R::None, R::OlderThanInstalled},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::OlderThanInstalled, 0.0, false, true},
     kEnds},

    // While downloading, each status as the engine announces it.
    {"UpdateNeeded",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::UpdateNeeded},
     {S::ShowDownloading, C::None, T::Downloading, R::None, kDownloadProgress},
     kGoesOn},
    {"DownloadInProgress",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInProgress},
     {S::ShowDownloading, C::None, T::Downloading, R::None, kDownloadProgress},
     kGoesOn},
    {"DownloadPaused", Stage::Downloading, kNotGiven, Report::Changed, {UM::DownloadPaused}, {S::ResumeLater}, kGoesOn},
    {"DownloadInterrupted",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted},
     {S::ResumeLater},
     kGoesOn},
    // A busy download server: a short pause is waited out, a longer one ends the run (no failure).
    {"DownloadBusyShort",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 30, kPausedUntil},
     {S::ResumeLater, C::None, T::ServerBusy},
     kGoesOn},
    {"DownloadBusyNoWait",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 0, kPausedUntil},
     {S::ResumeLater, C::None, T::ServerBusy},
     kGoesOn},
    {"DownloadBusyLong",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 31, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
    {"DownloadBusyLongFromPartial",
     Stage::FromPartial,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 3600, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
    {"PrefetchBusyShort",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 5, kPausedUntil},
     {S::ResumeLater, C::None, T::ServerBusy},
     kGoesOn},
    {"PrefetchBusyLong",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInterrupted, R::None, R::None, false, false, 3600, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
    // A server paused by an earlier run was asked nothing: whatever the engine holds, no failure.
    {"StartServerPaused",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::Unknown, R::None, R::None, false, false, -1, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
    {"StartServerPausedWithReleaseOnDisk",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::InstallerAvailable, R::None, R::None, false, false, -1, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
    {"DownloadError",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError, R::FileDamaged},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed, R::FileDamaged, 0.0},
     kEnds},
    {"Error",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::Error, R::ServerUnreachable},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed, R::ServerUnreachable, 0.0},
     kEnds},
    {"InstallError",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::InstallError},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed},
     kEnds},
    {"InstallerAvailable",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::InstallerAvailable},
     {S::StartInstall, C::None, T::Installing, R::None, -1.0},
     kGoesOn},
    {"InstallerAvailableNotLaunched",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::InstallerAvailable, R::AnotherInstallation},
     {S::InstallFailed, C::None, T::InstallFailed, R::AnotherInstallation},
     kGoesOn,
     LaunchResult::Refused},
    {"InstallInProgress",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::InstallInProgress},
     {S::ShowInstalling, C::None, T::Installing, R::None, kInstallProgress},
     kGoesOn},
    {"InstallComplete",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::InstallComplete},
     {S::Finish, C::Installed},
     kEnds},
    {"UpToDateUnhandled",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::UpToDate},
     {S::ReportUnhandled},
     kGoesOn},
    {"WaitingUnhandled",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {UM::WaitingForOtherDownloads},
     {S::ReportUnhandled},
     kGoesOn},
    {"ProductGone",
     Stage::Downloading,
     kNotGiven,
     Report::Changed,
     {0, R::None, R::None, true},
     {S::UpdateFailed, C::ProductMissing, T::UpdateFailed, R::ServerUnreachable},
     kEnds},

    // After the silent install was launched, while the engine holds it.
    {"DownloadErrorWhileInstalling",
     Stage::Installing,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError},
     {S::InstallFailed, C::None, T::InstallFailed},
     kGoesOn},
    {"ErrorWhileInstalling", Stage::Installing, kNotGiven, Report::Changed, {UM::Error}, {S::InstallFailed}, kGoesOn},
    {"InstallErrorWhileInstalling",
     Stage::Installing,
     kNotGiven,
     Report::Changed,
     {UM::InstallError, R::InstallerExitCode},
     {S::InstallFailed, C::None, T::InstallFailed, R::InstallerExitCode},
     kGoesOn},
    {"RepeatedInstallerAvailable",
     Stage::Installing,
     kNotGiven,
     Report::Changed,
     {UM::InstallerAvailable},
     {S::Nothing},
     kGoesOn},
    {"RepeatedUpdateNeeded", Stage::Installing, kNotGiven, Report::Changed, {UM::UpdateNeeded}, {S::Nothing}, kGoesOn},
    {"InstallCompleteWhileInstalling",
     Stage::Installing,
     kNotGiven,
     Report::Changed,
     {UM::InstallComplete},
     {S::Finish, C::Installed},
     kEnds},

    // The engine gives the install run back.
    {"ReturnedComplete",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::InstallComplete},
     {S::Finish, C::Installed},
     kEnds},
    {"ReturnedInstallError",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::InstallError, R::InstallerNotStarted},
     {S::InstallFailed, C::None, T::InstallFailed, R::InstallerNotStarted},
     kGoesOn},
    {"ReturnedUpdateNeeded",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::UpdateNeeded, R::FileDamaged},
     {S::InstallFailed, C::None, T::InstallFailed, R::FileDamaged},
     kGoesOn},
    {"ReturnedPaused",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::DownloadPaused},
     {S::InstallFailed},
     kGoesOn},
    {"ReturnedInterrupted",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::DownloadInterrupted},
     {S::InstallFailed},
     kGoesOn},
    {"ReturnedInstallerAvailable",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {UM::InstallerAvailable},
     {S::InstallFailed},
     kGoesOn},
    {"ReturnedProductGone",
     Stage::Installing,
     kNotGiven,
     Report::InstallReturned,
     {0, R::None, R::None, true},
     {S::Nothing},
     kGoesOn},

    // A release found on disk and refused is fetched afresh, once.
    {"FromDiskRefusedAtInstall",
     Stage::FromDisk,
     kNotGiven,
     Report::InstallReturned,
     {UM::UpdateNeeded},
     {S::FetchAfresh, C::None, T::Downloading, R::None, 0.0, true},
     kGoesOn},
    {"FromDiskRefetchNotLaunched",
     Stage::FromDisk,
     kNotGiven,
     Report::InstallReturned,
     {UM::UpdateNeeded, R::DiskFull},
     {S::InstallFailed, C::None, T::InstallFailed, R::DiskFull},
     kGoesOn,
     LaunchResult::Refused},
    {"FromPartialDamaged",
     Stage::FromPartial,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError, R::FileDamaged},
     {S::FetchAfresh, C::None, T::Downloading, R::None, 0.0, true},
     kGoesOn},
    {"FromPartialRefetchNotLaunched",
     Stage::FromPartial,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError, R::DiskFull},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed, R::DiskFull},
     kEnds,
     LaunchResult::Refused},
    {"FromPartialError",
     Stage::FromPartial,
     kNotGiven,
     Report::Changed,
     {UM::Error, R::ServerUnreachable},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed, R::ServerUnreachable},
     kEnds},

    // Once the run has ended, nothing changes it.
    {"DownloadErrorAfterTheEnd",
     Stage::AfterInstall,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError},
     {S::Nothing},
     kEnds},
    {"UpdateNeededAfterTheEnd",
     Stage::AfterInstall,
     kNotGiven,
     Report::Changed,
     {UM::UpdateNeeded},
     {S::Nothing},
     kEnds},
    {"ReturnedAfterTheEnd",
     Stage::AfterInstall,
     kNotGiven,
     Report::InstallReturned,
     {UM::InstallError},
     {S::Nothing},
     kEnds},
    {"TickAfterTheEnd", Stage::AfterInstall, kNotGiven, Report::Tick, {0, R::None, R::None, true}, {S::Nothing}, kEnds},

    // The ticks only move the bar, or find the product gone.
    {"TickDownloading",
     Stage::Downloading,
     kNotGiven,
     Report::Tick,
     {UM::DownloadInProgress},
     {S::ShowProgress, C::None, std::nullopt, R::None, kDownloadProgress},
     kGoesOn},
    {"TickInstalling",
     Stage::Installing,
     kNotGiven,
     Report::Tick,
     {UM::InstallInProgress},
     {S::ShowProgress, C::None, std::nullopt, R::None, kInstallProgress},
     kGoesOn},
    {"TickDownloadError", Stage::Downloading, kNotGiven, Report::Tick, {UM::DownloadError}, {S::Nothing}, kGoesOn},
    {"TickProductGone",
     Stage::Downloading,
     kNotGiven,
     Report::Tick,
     {0, R::None, R::None, true},
     {S::UpdateFailed, C::ProductMissing, T::UpdateFailed, R::ServerUnreachable},
     kEnds},

    // The prefetch: fetches and confirms, installs nothing.
    {"PrefetchConfirmed",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::InstallerAvailable},
     {S::Finish, C::Confirmed},
     kEnds},
    {"PrefetchInProgress",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::DownloadInProgress},
     {S::ShowDownloading, C::None, T::Downloading, R::None, kDownloadProgress},
     kGoesOn},
    {"PrefetchPaused", Stage::Prefetching, kNotGiven, Report::Changed, {UM::DownloadPaused}, {S::ResumeLater}, kGoesOn},
    {"PrefetchDownloadError",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::DownloadError, R::FileDamaged},
     {S::UpdateFailed, C::DownloadFailed, T::UpdateFailed, R::FileDamaged},
     kEnds},
    {"PrefetchUpdateNeeded",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::UpdateNeeded},
     {S::UpdateFailed, C::UnexpectedStatus, T::UpdateFailed},
     kEnds},
    {"PrefetchInstallComplete",
     Stage::Prefetching,
     kNotGiven,
     Report::Changed,
     {UM::InstallComplete},
     {S::UpdateFailed, C::UnexpectedStatus, T::UpdateFailed},
     kEnds},
};

// The prefetch's own start rows, where it differs from the exit-time run.
const Row kPrefetchStartRows[] = {
    {"PrefetchStartUpdateNeeded",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::UpdateNeeded},
     {S::StartDownload},
     kGoesOn},
    {"PrefetchStartConfirmed",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::InstallerAvailable},
     {S::Finish, C::AlreadyConfirmed},
     kEnds},
    {"PrefetchStartPartial", Stage::Fresh, kNotGiven, Report::Start, {UM::DownloadPaused}, {S::StartDownload}, kGoesOn},
    {"PrefetchStartRefusedNotNewer",
     Stage::Fresh,
     kGiven,
     Report::Start,
     {UM::UpToDate, R::None, R::Expired},
     {S::UpdateFailed, C::Refused, T::UpdateFailed, R::Expired, 0.0, false, true},
     kEnds},
    {"PrefetchStartUpToDate", Stage::Fresh, kGiven, Report::Start, {UM::UpToDate}, {S::Skip, C::UpToDate}, kEnds},
    {"PrefetchStartServerPaused",
     Stage::Fresh,
     kNotGiven,
     Report::Start,
     {UM::Unknown, R::None, R::None, false, false, -1, kPausedUntil},
     {S::Skip, C::ServerBusy},
     kEnds},
};

// The generator names each test after its row, for example
// Statuses/UpdateRunTableTest.AnswersEachReport/StartAbsent, so a single row can be picked with a
// filter and inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Statuses, UpdateRunTableTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.mName); });

// A class of its own, because GoogleTest runs every TEST_P of a fixture with every table given to
// that fixture. Sharing one would send the prefetch rows through a run in update mode.
class PrefetchStartTableTest : public ::testing::TestWithParam<Row> {};

// Drives nothing but Start on a new run, so the row's mStage, mReport and mLaunch are not read. No
// random source is set, as none of these starts expects a wait.
TEST_P(PrefetchStartTableTest, AnswersTheStart) {
  const Row& row = GetParam();
  UpdateRun run(RunMode::Prefetch, row.mInstalledVersionGiven);
  const RunAction action = run.Start(SnapshotOf(row.mProduct));
  const Expected& e = row.mExpected;
  EXPECT_EQ(action.mStep, e.mStep);
  EXPECT_EQ(action.mCause, e.mCause);
  if (e.mText) {
    EXPECT_EQ(action.mText, *e.mText);
  }
  EXPECT_EQ(action.mFailure.mReason, e.mFailure);
  // A prefetch never forces: a partial file of its own is resumed.
  EXPECT_FALSE(action.mForce);
  EXPECT_EQ(action.mDiscardDownloads, e.mDiscard);
  EXPECT_EQ(run.HasEnded(), row.mEnds);
}

INSTANTIATE_TEST_SUITE_P(Starts, PrefetchStartTableTest, ::testing::ValuesIn(kPrefetchStartRows),
                         [](const auto& info) { return std::string(info.param.mName); });

// Sequences of reports, where what came before decides.
TEST(UpdateRunSequenceTest, SixthInterruptionInARowFailsAndProgressStartsTheCountAgain) {
  UpdateRun run(RunMode::Update, false);
  Prepare(run, Stage::Downloading);
  // Uses up four of the five resumes before the progress report. If that report did not clear the
  // count, the second pass of the next loop would be the sixth interruption and fail.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadPaused})).mStep, RunStep::ResumeLater);
  ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadInProgress})).mStep, RunStep::ShowDownloading);
  for (int i = 0; i < kResumesBeforeFailing; ++i) {
    // Alternates the two statuses, Interrupted on even passes and Paused on odd ones, to show that
    // they share one count.
    const RunAction resume = run.Changed(SnapshotOf({i % 2 ? UM::DownloadPaused : UM::DownloadInterrupted}));
    ASSERT_EQ(resume.mStep, RunStep::ResumeLater) << i;
    const RunAction due = run.ResumeDue();
    EXPECT_EQ(due.mStep, RunStep::StartDownload) << i;
    // A resume has to go on with the partial file. Forcing it would throw away what had arrived
    // before each interruption.
    EXPECT_FALSE(due.mForce) << i;
    // Reporting the launch does not clear the count, although its snapshot says
    // DownloadInProgress. Only a Changed report does so, otherwise the run could resume without
    // end.
    static_cast<void>(run.Launched(true, SnapshotOf({UM::DownloadInProgress})));
  }
  // The limit is reached, so the same status that led to ResumeLater five times now fails the
  // update, with a cause and a failure reason of its own and the bar back at zero.
  const RunAction failed = run.Changed(SnapshotOf({UM::DownloadInterrupted}));
  EXPECT_EQ(failed.mStep, RunStep::UpdateFailed);
  EXPECT_EQ(failed.mCause, RunCause::BrokeOff);
  EXPECT_EQ(failed.mFailure.mReason, FailureReason::DownloadBrokeOff);
  EXPECT_EQ(failed.mProgress, 0.0);
  EXPECT_TRUE(run.HasEnded());
}

// The counterpart of the test above: in a prefetch, progress between interruptions does not clear
// the count. A connection that moves a little and breaks again therefore still runs into the
// limit.
TEST(UpdateRunSequenceTest, PrefetchCountsInterruptionsOverTheWholeDownload) {
  UpdateRun run(RunMode::Prefetch, false);
  Prepare(run, Stage::Prefetching);
  for (int i = 0; i < kResumesBeforeFailing; ++i) {
    ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadInterrupted})).mStep, RunStep::ResumeLater) << i;
    ASSERT_EQ(run.ResumeDue().mStep, RunStep::StartDownload) << i;
    static_cast<void>(run.Launched(true, SnapshotOf({UM::DownloadInProgress})));
    // This is the report that would start the count again in an update. Here the sixth
    // interruption fails in spite of the five progress reports before it.
    ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadInProgress})).mStep, RunStep::ShowDownloading) << i;
  }
  EXPECT_EQ(run.Changed(SnapshotOf({UM::DownloadPaused})).mCause, RunCause::BrokeOff);
}

// ResumeDue is called when a wait is over, and the run has to judge for itself whether a resume is
// still wanted.
TEST(UpdateRunSequenceTest, AResumeIsDueOnceAndNotAfterTheEnd) {
  UpdateRun run(RunMode::Update, false);
  Prepare(run, Stage::Downloading);
  ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadPaused})).mStep, RunStep::ResumeLater);
  EXPECT_EQ(run.ResumeDue().mStep, RunStep::StartDownload);
  static_cast<void>(run.Launched(true, SnapshotOf({UM::DownloadInProgress})));
  // The first call used up the waiting resume. Answering StartDownload again would launch a second
  // download beside the running one.
  EXPECT_EQ(run.ResumeDue().mStep, RunStep::Nothing);

  ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadPaused})).mStep, RunStep::ResumeLater);
  // The error arrives during the wait and ends the run. The wait may still run out afterwards, and
  // it then has to lead to nothing.
  ASSERT_EQ(run.Changed(SnapshotOf({UM::DownloadError})).mStep, RunStep::UpdateFailed);
  EXPECT_EQ(run.ResumeDue().mStep, RunStep::Nothing);
}

// The fresh fetch is allowed once per run. Without that limit a release that is refused each time
// would be downloaded and refused in a circle.
TEST(UpdateRunSequenceTest, ARefusedReleaseOnDiskIsFetchedAfreshOnlyOnce) {
  UpdateRun run(RunMode::Update, false);
  Prepare(run, Stage::FromDisk);
  // UpdateNeeded from a returned install means the file on disk was not accepted. As this run did
  // not download that file itself, it tries a fetch before giving up.
  const RunAction afresh = run.InstallReturned(SnapshotOf({UM::UpdateNeeded}));
  ASSERT_EQ(afresh.mStep, RunStep::FetchAfresh);
  // The run changes course here, so the answer has to carry a line for the log.
  EXPECT_FALSE(afresh.mLogLine.empty());
  EXPECT_EQ(run.Launched(true, SnapshotOf({UM::DownloadInProgress})).mStep, RunStep::Nothing);
  // The fresh download is a download again: its failure fails the update.
  ASSERT_EQ(run.Changed(SnapshotOf({UM::InstallerAvailable})).mStep, RunStep::StartInstall);
  static_cast<void>(run.Launched(true, SnapshotOf({UM::InstallerStart})));
  // Same report as the first time, but the release now comes from this run's own download, so the
  // answer is InstallFailed and keeps the cause FileDamaged.
  EXPECT_EQ(run.InstallReturned(SnapshotOf({UM::UpdateNeeded, FailureReason::FileDamaged})).mStep,
            RunStep::InstallFailed);
}

// After the silent install fails the run goes on, and the user may start the installer by hand.
// The run has to be told through InteractiveInstallLaunched, since the engine's reports alone do
// not show it.
TEST(UpdateRunSequenceTest, TheInstallerLaunchedByTheUserIsHeldUntilGivenBack) {
  UpdateRun run(RunMode::Update, false);
  Prepare(run, Stage::Installing);
  ASSERT_EQ(run.InstallReturned(SnapshotOf({UM::InstallError})).mStep, RunStep::InstallFailed);
  run.InteractiveInstallLaunched();
  // While the installer is held, InstallerAvailable is only a repeat of what is known. Answering
  // StartInstall would start a second, silent install beside the user's own.
  EXPECT_EQ(run.Changed(SnapshotOf({UM::InstallerAvailable})).mStep, RunStep::Nothing);
  // Once the installer is given back, the same status has a different meaning: the release is
  // still there to be installed, so the attempt did not complete.
  EXPECT_EQ(run.InstallReturned(SnapshotOf({UM::InstallerAvailable})).mStep, RunStep::InstallFailed);
}

// The up-to-date line names the versions, every outside text escaped.
TEST(UpdateRunSequenceTest, UpToDateLineIsOneEscapedLine) {
  UpdateRun run(RunMode::Update, true);
  const RunAction skip = run.Start(SnapshotOf({UM::UpToDate}));
  ASSERT_EQ(skip.mStep, RunStep::Skip);
  EXPECT_EQ(skip.mLogLine, "Release 2.0 of demo\\x1b is not newer than the installed 2.0: up to date");
}

// The busy line names the product, escaped, and the time in UTC.
TEST(UpdateRunSequenceTest, ServerBusyLineIsOneEscapedLineWithTheTime) {
  UpdateRun run(RunMode::Update, false);
  const RunAction skip = run.Start(SnapshotOf({UM::Unknown, R::None, R::None, false, false, -1, kPausedUntil}));
  ASSERT_EQ(skip.mStep, RunStep::Skip);
  EXPECT_EQ(skip.mLogLine, "The server is busy: nothing asked of it for demo\\x1b until 2015-10-21 07:28:00 UTC");
}

// Each resume waits a random part of a bound that doubles from the first
// back-off up to the longest; the count of resumes stays as it was.
TEST(UpdateRunSequenceTest, ResumesBackOffWithFullJitterAndStayBounded) {
  std::vector<double> figures = {0.999, 0.0, 0.5, 0.999, 0.25};
  // Captured by reference in the source below, like the figures, so both are declared before the
  // run and outlive it.
  size_t next = 0;
  UpdateRun run(RunMode::Update, false);
  // One figure is drawn for each wait. Using at() makes a sixth draw throw, so the test would also
  // notice a run that draws a figure outside its five resumes.
  run.UseRandomSource([&] { return figures.at(next++); });
  Prepare(run, Stage::Downloading);
  std::vector<int64_t> waits;
  for (int i = 0; i < kResumesBeforeFailing; ++i) {
    const RunAction resume = run.Changed(SnapshotOf({UM::DownloadInterrupted}));
    ASSERT_EQ(resume.mStep, RunStep::ResumeLater) << i;
    // With the bounds noted below the waits are 0.999 * 1000 = 999, 0.0 * 2000 = 0, 0.5 * 4000 =
    // 2000, 0.999 * 8000 = 7992 and 0.25 * 16000 = 4000.
    waits.push_back(resume.mDelay.count());
    ASSERT_EQ(run.ResumeDue().mStep, RunStep::StartDownload) << i;
    static_cast<void>(run.Launched(true, SnapshotOf({UM::DownloadInProgress})));
  }
  // Bounds 1, 2, 4, 8 and 16 s.
  EXPECT_EQ(waits, (std::vector<int64_t>{999, 0, 2000, 7992, 4000}));
  // Short waits do not buy more attempts: the second one was 0 ms and still counted as a resume.
  EXPECT_EQ(run.Changed(SnapshotOf({UM::DownloadInterrupted})).mCause, RunCause::BrokeOff);
}

// One call of ResumeBackoff: the attempt, counted from 1, the random figure, and the wait expected
// from the two.
struct BackoffCase {
  int mAttempt;
  double mFigure;
  int64_t mMilliseconds;
};

TEST(RetryScheduleTest, BackoffDoublesUpToTheLongestAndTakesItsPartOfTheBound) {
  // The bound is 1000 ms doubled for each attempt after the first, at most 30000: attempt 5 has
  // 16000, and attempt 6 would have 32000 and gets 30000. Attempt 60 shows that the doubling must
  // not overflow, since 1000 * 2^59 does not fit into 64 bits. Figures outside 0 to 1 count as the
  // nearer end, so -3.0 gives 0 and 7.0 gives the full 1000. Attempt 0 is treated as attempt 1.
  const BackoffCase cases[] = {
      {1, 0.0, 0},     {1, 0.5, 500},    {1, 0.999, 999},   {2, 0.5, 1000}, {5, 1.0, 16000}, {6, 1.0, 30000},
      {7, 0.5, 15000}, {60, 1.0, 30000}, {1000, 0.1, 3000}, {1, -3.0, 0},   {1, 7.0, 1000},  {0, 1.0, 1000},
  };
  for (const BackoffCase& c : cases)
    EXPECT_EQ(ResumeBackoff(c.mAttempt, c.mFigure).count(), c.mMilliseconds) << c.mAttempt << " " << c.mFigure;
}

// The delay is the figure's share of 60000 ms, so 0.5 gives 30000. A figure above 1 counts as 1,
// which keeps the delay within the minute whatever source is plugged in.
TEST(RetryScheduleTest, PrefetchSpreadCoversAMinute) {
  EXPECT_EQ(PrefetchSpread(0.0).count(), 0);
  EXPECT_EQ(PrefetchSpread(0.5).count(), 30000);
  EXPECT_EQ(PrefetchSpread(1.0).count(), 60000);
  EXPECT_EQ(PrefetchSpread(2.0).count(), 60000);
}

// Checks the real source, which the other tests replace with fixed figures. Its range includes 0
// and excludes 1.
TEST(RetryScheduleTest, SystemSourceGivesFiguresInTheUnitRangeThatVary) {
  const RandomSource random = SystemRandomSource();
  // Each starts at the opposite end of the range, so the first figure replaces both and the spread
  // is measured from real figures only.
  double lowest = 1.0, highest = 0.0;
  for (int i = 0; i < 1000; ++i) {
    const double figure = random();
    ASSERT_GE(figure, 0.0);
    ASSERT_LT(figure, 1.0);
    lowest = std::min(lowest, figure);
    highest = std::max(highest, figure);
  }
  // A thousand uniform figures all within one tenth of each other: not random.
  EXPECT_GT(highest - lowest, 0.1);
}

TEST(UpdateRunRefusalTest, EveryRefusalButAnOlderReleaseFailsWhateverTheVersions) {
  // Written out cause by cause; a cause added later must be added here too.
  const std::vector<std::pair<FailureReason, bool>> cases = {
      {FailureReason::None, true},
      {FailureReason::ServerUnreachable, true},
      {FailureReason::DownloadBrokeOff, true},
      {FailureReason::FileDamaged, true},
      {FailureReason::NotSigned, true},
      {FailureReason::OlderThanInstalled, false},
      {FailureReason::Expired, true},
      {FailureReason::DiskFull, true},
      {FailureReason::NoDownloadFolder, true},
      {FailureReason::InstallerExitCode, true},
      {FailureReason::AdministratorDeclined, true},
      {FailureReason::AnotherInstallation, true},
      {FailureReason::InstallerNotStarted, true},
      {FailureReason::InstallerNotSigned, true},
      {FailureReason::Recalled, true},
  };
  // The enumerators are taken to count up from 0 without gaps, so the last one's value plus one is
  // the number of causes, 15 here. A new cause that moves kLastFailureReason stops the test at
  // this line until the list has an entry for it.
  ASSERT_EQ(cases.size(), static_cast<size_t>(UM::kLastFailureReason) + 1);
  // The one false entry, OlderThanInstalled, is the cause for which status and installed version
  // decide; the OlderThanInstalled rows of the first table show both outcomes.
  for (const auto& [reason, fails] : cases)
    EXPECT_EQ(IsFailedWhateverTheVersions(reason), fails) << UM::FailureReasonName(reason);
}

// What the administrator's policy asks: updates turned off end the run
// before anything is asked of the server; a release outside the target
// version prefix is held back. Neither is a failure: the product restarts
// with its own arguments and a prefetch is done.
struct PolicyRow {
  const char* mName;
  // Handed to the run's constructor, so the policy is fixed before Begin and does not change
  // during the run.
  RunRules mRules;
  uint32_t mStatus;
  // Replaces the version that SnapshotOf fills in, because the prefix is compared with the latest
  // release.
  const char* mLatest;
  RunStep mBegin;  // Nothing: Start decides.
  // Compared only when Begin answered Nothing. In the TurnedOff row the run has already ended and
  // Start is not called.
  RunStep mStart;
  // The cause of the last answer given, whether that came from Begin or from Start.
  RunCause mCause;
  const char* mLine;  // The Skip line; nullptr when none.
};

// The members are filled by position. The first text is what the skip line quotes as the policy
// that turned updates off.
const RunRules kOff{"Update.demo=0", "", ""};
// The second member is the prefix to compare with, the third the policy as the log line quotes it.
// The prefix matches whole parts of a version: 2.4 and 2.4.7 are within 2.4, while 2.40 is outside
// although its text begins the same way.
const RunRules kHeld{"", "2.4", "TargetVersionPrefix=2.4"};

const PolicyRow kPolicyRows[] = {
    {"TurnedOff", kOff, UM::UpdateNeeded, "2.5", RunStep::Skip, RunStep::Skip, RunCause::TurnedOffByPolicy,
     "Updates of demo are turned off by policy Update.demo=0"},
    {"OutsideThePrefix", kHeld, UM::UpdateNeeded, "2.5", RunStep::Nothing, RunStep::Skip, RunCause::HeldByPolicy,
     "Release 2.5 of demo held back by policy TargetVersionPrefix=2.4"},
    {"TwoFortyIsNotTwoFour", kHeld, UM::UpdateNeeded, "2.40", RunStep::Nothing, RunStep::Skip, RunCause::HeldByPolicy,
     "Release 2.40 of demo held back by policy TargetVersionPrefix=2.4"},
    // Confirmed in the background before the prefix was set: not installed.
    {"OutsideThePrefixOnDisk", kHeld, UM::InstallerAvailable, "2.5", RunStep::Nothing, RunStep::Skip,
     RunCause::HeldByPolicy, "Release 2.5 of demo held back by policy TargetVersionPrefix=2.4"},
    {"ThePrefixItself", kHeld, UM::UpdateNeeded, "2.4", RunStep::Nothing, RunStep::StartDownload, RunCause::None,
     nullptr},
    {"WithinThePrefix", kHeld, UM::UpdateNeeded, "2.4.7", RunStep::Nothing, RunStep::StartDownload, RunCause::None,
     nullptr},
    {"NoPolicy", RunRules{}, UM::UpdateNeeded, "2.5", RunStep::Nothing, RunStep::StartDownload, RunCause::None,
     nullptr},
};

void PrintTo(const PolicyRow& row, std::ostream* out) { *out << row.mName; }

class UpdateRunPolicyTest : public ::testing::TestWithParam<PolicyRow> {};

// Runs every row as an update and as a prefetch, since a policy holds for both and the expected
// answers are the same.
TEST_P(UpdateRunPolicyTest, AnswersAsThePolicyAsks) {
  const PolicyRow& row = GetParam();
  for (const RunMode mode : {RunMode::Update, RunMode::Prefetch}) {
    UpdateRun run(mode, false, row.mRules);
    // Begin comes before Start and gets only the product's name, because nothing has been asked of
    // the server yet. That is why it can settle a policy that turns updates off but not one that
    // depends on the release.
    const RunAction begin = run.Begin("demo");
    EXPECT_EQ(begin.mStep, row.mBegin);
    RunAction answer = begin;
    if (begin.mStep == RunStep::Nothing) {
      RunSnapshot snapshot = SnapshotOf({row.mStatus});
      // Replaces the name with the escape character, so the expected lines can be written plainly.
      snapshot.mProduct = "demo";
      snapshot.mLatestVersion = row.mLatest;
      answer = run.Start(snapshot);
      if (row.mStart == RunStep::StartDownload && mode == RunMode::Update && row.mStatus == UM::InstallerAvailable)
        continue;
      EXPECT_EQ(answer.mStep, row.mStart);
    }
    EXPECT_EQ(answer.mCause, row.mCause);
    // A row with a line is one that expects Skip, and a skipped run has to be over, so that no
    // later report can start a download after all.
    if (row.mLine) {
      EXPECT_EQ(answer.mLogLine, row.mLine);
      EXPECT_TRUE(run.HasEnded());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateRunPolicyTest, ::testing::ValuesIn(kPolicyRows),
                         [](const auto& info) { return std::string(info.param.mName); });

// A staged rollout: the release is offered when the installation's bucket is
// below the share; not offered is not a failure (the product restarts with
// its own arguments, a prefetch is done), and a release confirmed before the
// share was lowered is not installed. --ignore-rollout sets the share aside,
// and nothing else: a refused release still fails.
struct RolloutRow {
  const char* mName;
  // Counted in hundredths of a percent: 10000 is every installation, 1250 is printed as 12.5 % and
  // 1 as 0.01 %.
  uint32_t mShare;
  // Compared as bucket < share. With share 1250, bucket 1249 is offered the release and 1250 is
  // not; with share 0 no bucket is, and 9999 is still below the full 10000.
  uint32_t mBucket;
  bool mIgnore;
  uint32_t mStatus;
  FailureReason mRefusal;
  RunStep mUpdateStep;    // what an update's start answers
  RunStep mPrefetchStep;  // what a prefetch's start answers
  // Holds for both modes with one exception: AlreadyConfirmed belongs to the prefetch, while the
  // update of the same row installs and has no cause.
  RunCause mCause;
  const char* mLine;  // The Skip line; nullptr when none.
};

// The rows also fix the order of the checks. A refusal comes before the share, so bucket 9999 with
// share 0 and an expired release fails instead of being skipped, and a release already confirmed
// on disk is still measured against the share before it is installed.
const RolloutRow kRolloutRows[] = {
    {"EveryInstallation", 10000, 9999, false, UM::UpdateNeeded, FailureReason::None, RunStep::StartDownload,
     RunStep::StartDownload, RunCause::None, nullptr},
    {"Halted", 0, 0, false, UM::UpdateNeeded, FailureReason::None, RunStep::Skip, RunStep::Skip, RunCause::NotOffered,
     "Release 2.0 of demo not yet offered to this installation (rollout 0 %)"},
    {"BucketJustBelowTheShare", 1250, 1249, false, UM::UpdateNeeded, FailureReason::None, RunStep::StartDownload,
     RunStep::StartDownload, RunCause::None, nullptr},
    {"BucketAtTheShare", 1250, 1250, false, UM::UpdateNeeded, FailureReason::None, RunStep::Skip, RunStep::Skip,
     RunCause::NotOffered, "Release 2.0 of demo not yet offered to this installation (rollout 12.5 %)"},
    {"SmallestShare", 1, 0, false, UM::UpdateNeeded, FailureReason::None, RunStep::StartDownload,
     RunStep::StartDownload, RunCause::None, nullptr},
    {"SmallestShareOutside", 1, 1, false, UM::UpdateNeeded, FailureReason::None, RunStep::Skip, RunStep::Skip,
     RunCause::NotOffered, "Release 2.0 of demo not yet offered to this installation (rollout 0.01 %)"},
    {"HalfOutside", 5000, 7000, false, UM::UpdateNeeded, FailureReason::None, RunStep::Skip, RunStep::Skip,
     RunCause::NotOffered, "Release 2.0 of demo not yet offered to this installation (rollout 50 %)"},
    // Confirmed in the background, then the share was lowered: not installed.
    {"ConfirmedThenLowered", 0, 4000, false, UM::InstallerAvailable, FailureReason::None, RunStep::Skip, RunStep::Skip,
     RunCause::NotOffered, "Release 2.0 of demo not yet offered to this installation (rollout 0 %)"},
    {"ConfirmedStillOffered", 5000, 4000, false, UM::InstallerAvailable, FailureReason::None, RunStep::StartInstall,
     RunStep::Finish, RunCause::AlreadyConfirmed, nullptr},
    {"CheckNowIgnoresTheShare", 0, 9999, true, UM::UpdateNeeded, FailureReason::None, RunStep::StartDownload,
     RunStep::StartDownload, RunCause::None, nullptr},
    {"CheckNowStillRefusesASignature", 10000, 0, true, UM::UpdateNeeded, FailureReason::NotSigned,
     RunStep::UpdateFailed, RunStep::UpdateFailed, RunCause::Refused, nullptr},
    {"RefusedOutsideTheShareStillFails", 0, 9999, false, UM::UpdateNeeded, FailureReason::Expired,
     RunStep::UpdateFailed, RunStep::UpdateFailed, RunCause::Refused, nullptr},
    // A recalled release fails, even when the product says it is up to date.
    {"RecalledFails", 10000, 0, false, UM::UpToDate, FailureReason::Recalled, RunStep::UpdateFailed,
     RunStep::UpdateFailed, RunCause::Refused, nullptr},
};

void PrintTo(const RolloutRow& row, std::ostream* out) { *out << row.mName; }

class UpdateRunRolloutTest : public ::testing::TestWithParam<RolloutRow> {};

TEST_P(UpdateRunRolloutTest, OffersOnlyInsideTheShare) {
  const RolloutRow& row = GetParam();
  for (const RunMode mode : {RunMode::Update, RunMode::Prefetch}) {
    // Both modes run inside one test, so a failure message would not tell them apart without this
    // note.
    SCOPED_TRACE(mode == RunMode::Update ? "update" : "prefetch");
    RunRules rules;
    rules.mIgnoreRollout = row.mIgnore;
    // The installed version counts as given, which makes the Recalled row meaningful: with status
    // UpToDate a run might otherwise be expected to skip, yet a recall has to fail.
    UpdateRun run(mode, true, rules);
    RunSnapshot snapshot = SnapshotOf({row.mStatus, FailureReason::None, row.mRefusal});
    snapshot.mProduct = "demo";
    snapshot.mLatestVersion = "2.0";
    // Older than the 2.0 on offer, so that the lack of a newer release is no reason to skip and
    // the share decides.
    snapshot.mInstalledVersion = "1.0";
    snapshot.mRolloutShare = row.mShare;
    snapshot.mRolloutBucket = row.mBucket;
    const RunAction answer = run.Start(snapshot);
    const bool update = mode == RunMode::Update;
    EXPECT_EQ(answer.mStep, update ? row.mUpdateStep : row.mPrefetchStep);
    // When the row says AlreadyConfirmed, a prefetch is checked by its step alone; the
    // PrefetchStartConfirmed row above compares that cause. An update that answers StartInstall
    // has to carry no cause.
    if (update || row.mCause != RunCause::AlreadyConfirmed) {
      EXPECT_EQ(answer.mCause, answer.mStep == RunStep::StartInstall ? RunCause::None : row.mCause);
    }
    // The reason for the refusal has to reach the answer unchanged, also when the share would have
    // kept the release back or the rollout is ignored.
    if (row.mRefusal != FailureReason::None) {
      EXPECT_EQ(answer.mFailure.mReason, row.mRefusal);
    }
    // As with the policies, a line is expected where the run skips, and it has to be over then.
    if (row.mLine) {
      EXPECT_EQ(answer.mLogLine, row.mLine);
      EXPECT_TRUE(run.HasEnded());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateRunRolloutTest, ::testing::ValuesIn(kRolloutRows),
                         [](const auto& info) { return std::string(info.param.mName); });

}  // namespace
