// The window's reactions to the engine's product statuses, driven one event
// at a time against a real engine and a fixture server on loopback.
#include "UpdaterWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "Eventually.h"
#include "FakeProgram.h"
#include "FixtureServer.h"
#include "ImageProbe.h"
#include "InstalledLookAndFeel.h"
#include "ReleaseAnswer.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "Translations.h"
#include "UpdaterSettings.h"
#include "WindowTexts.h"
#include "download/DownloadVerification.h"
#include "model/ProductStatus.h"

using namespace Morvane::Test;
using Morvane::Updater::UpdaterPanel;
using Morvane::Updater::UpdaterWindow;
namespace UM = Morvane::UpdateManager;

namespace {

// The window without the application around it: closing is only counted.
class TestWindow : public UpdaterWindow {
 public:
  using UpdaterWindow::UpdaterWindow;
  void closeButtonPressed() override { ++mCloseCalls; }
  int mCloseCalls = 0;
};

// Everything written to standard output while it lives.
class StdoutCapture {
 public:
  StdoutCapture() : mSaved(std::cout.rdbuf(mText.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(mSaved); }
  std::string Text() const { return mText.str(); }

 private:
  std::ostringstream mText;
  std::streambuf* mSaved;
};

class UpdaterWindowTest : public ::testing::Test {
 protected:
  UpdaterWindowTest() {
    boost::filesystem::create_directories(mFolder.Path() / "Downloads");
    mEnvironment.Set("UPDATER_FOLDER_DOWNLOADS", (mFolder.Path() / "Downloads").string());
    // Release 2.0 of "demo"; its installer is missing (404), so the download
    // started by StartUpdate ends at once and changes nothing until polled.
    ReleaseAnswer answer("demo", "2.0");
    answer.Set("permalink", mServer.Url("/files/setup.exe"))
        .Set("size", "100")
        .Set("checksum", "0123456789abcdef0123456789abcdef");
    mServer.Serve("/api/resources/soft/demo/windows/latest", answer.Response());
  }

  std::unique_ptr<TestWindow> Start(const std::string& affinity = "") {
    auto window = std::make_unique<TestWindow>("demo", mServer.BaseUrl(), affinity);
    window->StartUpdate();
    return window;
  }

  // Gives the window's product `status` and delivers a change event.
  static void Deliver(TestWindow& window, uint32_t status) {
    window.Manager().GetProduct({"demo", "soft"}).mInstaller.mProductStatus = status;
    window.OnEvent(UM::ProductChangedEvent{"demo", "soft"});
  }

  // Gives the window's product `status` and delivers the end of an install
  // run, as the engine does after reading the product again from disk.
  static void FinishInstall(TestWindow& window, uint32_t status) {
    window.Manager().GetProduct({"demo", "soft"}).mInstaller.mProductStatus = status;
    window.OnEvent(UM::InstallFinishedEvent{"demo", "soft", false, false});
  }

  // Waits until another thread makes `condition` true; false after 20 seconds.
  static bool WaitUntil(const std::function<bool()>& condition) { return Eventually(condition); }

  // Runs timer ticks by hand until `condition` holds after one; false after 20 seconds.
  static bool TickUntil(TestWindow& window, const std::function<bool()>& condition) {
    return WaitUntil([&] {
      window.timerCallback();
      return condition();
    });
  }

  int InstallerRequests() const {
    int count = 0;
    for (const auto& request : mServer.Requests()) count += request.mTarget == "/files/setup.exe";
    return count;
  }

  TempFolder mFolder;
  ScopedEnv mEnvironment;
  FixtureServer mServer;
  InstalledLookAndFeel mLookAndFeel;
};

TEST_F(UpdaterWindowTest, StartShowsTheDownloadingWindowOnTop) {
  const auto window = Start();
  EXPECT_EQ(window->getName(), "Auto Update");
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isAlwaysOnTop());
  EXPECT_EQ(window->getTitleBarHeight(), 46);
  EXPECT_EQ(window->getContentComponent(), &window->Panel());
  EXPECT_EQ(window->Panel().getWidth(), 500);
  EXPECT_EQ(window->Panel().getHeight(), 120);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Downloading latest version...");
  EXPECT_TRUE(window->Panel().mProgressBar.isVisible());
  EXPECT_FALSE(window->Panel().mQuitButton.isVisible());
  EXPECT_FALSE(window->Panel().mLaunchInstallerButton.isVisible());
}

TEST_F(UpdaterWindowTest, AffinityIsSentOnlyWhenGiven) {
  Start("staging");
  Start();
  const auto requests = mServer.Requests();
  ASSERT_GE(requests.size(), 2u);
  std::vector<std::string> affinities;
  for (const auto& request : requests)
    if (request.mTarget == "/api/resources/soft/demo/windows/latest")
      affinities.push_back(request.HasHeader(Morvane::Settings::kAffinityHeader)
                               ? request.Header(Morvane::Settings::kAffinityHeader)
                               : "(none)");
  EXPECT_EQ(affinities, (std::vector<std::string>{"staging", "(none)"}));
}

TEST_F(UpdaterWindowTest, SixthInterruptionInARowFailsAndProgressInBetweenStartsTheCountAgain) {
  const auto window = Start();
  // Ticks are driven by hand: a live timer would poll the failing resumes
  // and end the run on its own.
  window->stopTimer();
  // Each interruption is answered by one resume once its delay is over; the
  // message loop runs meanwhile.
  int requests = 1;  // the first download
  ASSERT_TRUE(WaitUntil([&] { return InstallerRequests() == requests; })) << InstallerRequests();
  const auto interrupt = [&](uint32_t status) {
    Deliver(*window, status);
    ++requests;
    EXPECT_TRUE(PumpMessagesUntil([&] { return InstallerRequests() == requests; }, 20000)) << InstallerRequests();
  };
  // Four interruptions, then progress: the count starts again.
  for (uint32_t status : {UM::DownloadPaused, UM::DownloadInterrupted, UM::DownloadPaused, UM::DownloadInterrupted})
    interrupt(status);
  Deliver(*window, UM::DownloadInProgress);
  for (int i = 0; i < 5; ++i) {
    interrupt(i % 2 ? UM::DownloadPaused : UM::DownloadInterrupted);
    EXPECT_EQ(window->Panel().mMessage.getText(), "Downloading latest version...") << i;
    EXPECT_FALSE(window->mRelaunchRequested) << i;
  }
  // The first download and one resume for each of the nine interruptions.
  EXPECT_EQ(InstallerRequests(), 10);

  Deliver(*window, UM::DownloadInterrupted);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Update failed.");
  EXPECT_EQ(window->Panel().mReason.getText(), "The download broke off too often.");
  EXPECT_EQ(window->Panel().mProgressValue, 0.0);
  EXPECT_TRUE(window->mRelaunchRequested);
  EXPECT_FALSE(window->mUpdateSucceeded);
  EXPECT_EQ(window->mCloseCalls, 0);
  // The next tick ends the run.
  window->timerCallback();
  EXPECT_GE(window->mCloseCalls, 1);
}

struct FailureCase {
  const char* mName;
  uint32_t mStatus;
};

class FailureBeforeInstallTest : public UpdaterWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureBeforeInstallTest, FailsTheUpdateWithARestart) {
  const auto window = Start();
  Deliver(*window, GetParam().mStatus);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Update failed.");
  EXPECT_TRUE(window->mRelaunchRequested);
  EXPECT_FALSE(window->mUpdateSucceeded);
  EXPECT_FALSE(window->Panel().mQuitButton.isVisible());
}

class FailureAfterInstallTest : public UpdaterWindowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureAfterInstallTest, OffersTheInstallerAgainAndQuitEndsWithoutRestart) {
  const auto window = Start();
  UM::ProductInfo& product = window->Manager().GetProduct({"demo", "soft"});
  Deliver(*window, UM::InstallerAvailable);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
  EXPECT_EQ(window->Panel().mProgressValue, -1.0);

  Deliver(*window, GetParam().mStatus);
  UpdaterWindow& w = *window;
  EXPECT_EQ(w.Panel().mMessage.getText(), "Install failed.");
  EXPECT_FALSE(w.Panel().mProgressBar.isVisible());
  EXPECT_TRUE(w.Panel().mLaunchInstallerButton.isVisible());
  EXPECT_TRUE(w.Panel().mQuitButton.isVisible());
  EXPECT_FALSE(w.mRelaunchRequested);

  // A retry that runs brings the bar back; the busy state until progress is known.
  product.mInstaller.mInstallProgress = -1.0;
  Deliver(*window, UM::InstallInProgress);
  EXPECT_EQ(w.Panel().mMessage.getText(), "Install in progress...");
  EXPECT_TRUE(w.Panel().mProgressBar.isVisible());
  EXPECT_FALSE(w.Panel().mQuitButton.isVisible());
  EXPECT_EQ(w.Panel().mProgressValue, -1.0);

  Deliver(*window, GetParam().mStatus);
  ASSERT_TRUE(w.Panel().mQuitButton.isVisible());
  w.Panel().mQuitButton.triggerClick();
  ASSERT_TRUE(PumpMessagesUntil([&] { return window->mCloseCalls > 0; }, 5000));
  EXPECT_FALSE(w.mRelaunchRequested);
  EXPECT_FALSE(w.mUpdateSucceeded);
}

const FailureCase kFailures[] = {{"DownloadError", UM::DownloadError}, {"Error", UM::Error}};
const FailureCase kInstallFailures[] = {
    {"DownloadError", UM::DownloadError}, {"Error", UM::Error}, {"InstallError", UM::InstallError}};

INSTANTIATE_TEST_SUITE_P(Statuses, FailureBeforeInstallTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.mName); });
INSTANTIATE_TEST_SUITE_P(Statuses, FailureAfterInstallTest, ::testing::ValuesIn(kInstallFailures),
                         [](const auto& info) { return std::string(info.param.mName); });

// The installer is changed on disk between its download and its install: the
// install job refuses to run it and the engine goes back to what lies on disk.
struct ChangedInstallerCase {
  const char* mName;
  std::function<std::string(std::string)> mChange;
};

void PrintTo(const ChangedInstallerCase& c, std::ostream* out) { *out << c.mName; }

class ChangedInstallerTest : public UpdaterWindowTest, public ::testing::WithParamInterface<ChangedInstallerCase> {};

TEST_P(ChangedInstallerTest, ShowsInstallFailedWithoutRunningIt) {
  const FakeProgram program((mFolder.Path() / "installer").string(), 0);
  const std::string installer = TempFolder::ReadFile(program.Path());
  FixtureResponse file;
  file.mBody = installer;
  mServer.Serve("/files/setup.exe", file);
  ReleaseAnswer answer("demo", "2.0");
  answer.Installer(mServer.Url("/files/setup.exe"), installer);
  ASSERT_EQ(answer.Element().get<std::string>("checksum"), UM::ComputeFileChecksum(program.Path()));
  mServer.Serve("/api/resources/soft/demo/windows/latest", answer.Response());
  const auto window = Start();
  window->stopTimer();
  UM::ProductInfo& product = window->Manager().GetProduct({"demo", "soft"});

  // Downloaded, verified, and marked for the install at the next tick.
  ASSERT_TRUE(TickUntil(*window, [&] { return product.mInstaller.mProductStatus == UM::InstallerStart; }))
      << UM::StatusName(product.mInstaller.mProductStatus);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
  const std::string downloaded = product.mInstaller.mInstallerPath.string();
  const std::string changed = GetParam().mChange(TempFolder::ReadFile(downloaded));
  std::ofstream(downloaded, std::ios::binary | std::ios::trunc) << changed;

  EXPECT_TRUE(TickUntil(*window, [&] { return window->Panel().mMessage.getText() == "Install failed."; }))
      << window->Panel().mMessage.getText() << " at " << UM::StatusName(product.mInstaller.mProductStatus);
  EXPECT_FALSE(window->Panel().mProgressBar.isVisible());
  EXPECT_TRUE(window->Panel().mLaunchInstallerButton.isVisible());
  EXPECT_TRUE(window->Panel().mQuitButton.isVisible());
  EXPECT_FALSE(program.WasRun());
  EXPECT_FALSE(window->mRelaunchRequested);
  EXPECT_EQ(window->mCloseCalls, 0);
}

const ChangedInstallerCase kChanges[] = {
    {"SameSize", [](std::string bytes) { return bytes.replace(bytes.size() / 2, 1, 1, '#'); }},
    {"Shorter", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangedInstallerTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(UpdaterWindowTest, SecondInstallerAvailableDoesNotStartAnotherInstall) {
  const auto window = Start();
  Deliver(*window, UM::InstallerAvailable);
  window->Panel().mProgressValue = 0.5;
  Deliver(*window, UM::InstallerAvailable);
  // The second event changed nothing: no new launch reset the bar.
  EXPECT_EQ(window->Panel().mProgressValue, 0.5);
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
}

TEST_F(UpdaterWindowTest, CompletedInstallEndsTheRunWithARestart) {
  const auto window = Start();
  Deliver(*window, UM::InstallComplete);
  EXPECT_EQ(window->mCloseCalls, 1);
  EXPECT_TRUE(window->mRelaunchRequested);
  EXPECT_TRUE(window->mUpdateSucceeded);
  // Later changes (the engine's refresh after the install) change nothing.
  Deliver(*window, UM::DownloadError);
  EXPECT_TRUE(window->mUpdateSucceeded);
  EXPECT_NE(window->Panel().mMessage.getText(), "Update failed.");
}

// What the window shows and asks for once a status is decided.
struct Outcome {
  const char* mMessage;
  bool mButtons;    // "Launch Installer" and "Quit" in place of the bar
  bool mRelaunch;   // the product is started again
  bool mSucceeded;  // ... without --disable-auto-update
  bool mEndsRun;    // the window asks to close (at once, or at the next tick)
};

const Outcome kUpdateFailed{"Update failed.", false, true, false, true};
const Outcome kInstallFailed{"Install failed.", true, false, false, false};
const Outcome kStillInstalling{"Install in progress...", false, false, false, false};
const Outcome kCompletedWhileDownloading{"Downloading latest version...", false, true, true, true};
const Outcome kCompletedWhileInstalling{"Install in progress...", false, true, true, true};

void ExpectOutcome(TestWindow& window, const Outcome& expected) {
  const auto& panel = window.Panel();
  EXPECT_EQ(panel.mMessage.getText(), expected.mMessage);
  EXPECT_EQ(panel.mLaunchInstallerButton.isVisible(), expected.mButtons);
  EXPECT_EQ(panel.mQuitButton.isVisible(), expected.mButtons);
  EXPECT_EQ(panel.mProgressBar.isVisible(), !expected.mButtons);
  EXPECT_EQ(window.mRelaunchRequested, expected.mRelaunch);
  EXPECT_EQ(window.mUpdateSucceeded, expected.mSucceeded);
}

// Where the run stands when the status arrives.
enum class Stage {
  Downloading,      // the installer not launched yet
  Installing,       // launched, and the engine still holds the install
  InstallReturned,  // launched; the status comes as the engine gives the run back
  Ended,            // launched, and the completed install has ended the run
};

struct DecisionCase {
  const char* mName;
  Stage mStage;
  uint32_t mStatus;
  Outcome mOutcome;
};

void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.mName; }

class StatusDecisionTest : public UpdaterWindowTest, public ::testing::WithParamInterface<DecisionCase> {};

// The status is decided once, where it arrives; the ticks that follow (which
// see the same status) leave that decision as it is.
TEST_P(StatusDecisionTest, TicksAfterTheDecisionKeepIt) {
  const DecisionCase& c = GetParam();
  const auto window = Start();
  window->stopTimer();
  if (c.mStage != Stage::Downloading) Deliver(*window, UM::InstallerAvailable);
  if (c.mStage == Stage::Ended) Deliver(*window, UM::InstallComplete);
  if (c.mStage == Stage::InstallReturned)
    FinishInstall(*window, c.mStatus);
  else
    Deliver(*window, c.mStatus);
  {
    SCOPED_TRACE("after the event");
    ExpectOutcome(*window, c.mOutcome);
  }

  for (int tick = 0; tick < 3; ++tick) window->timerCallback();
  SCOPED_TRACE("after the ticks");
  ExpectOutcome(*window, c.mOutcome);
  EXPECT_EQ(window->mCloseCalls > 0, c.mOutcome.mEndsRun) << window->mCloseCalls;
}

const DecisionCase kDecisions[] = {
    {"DownloadErrorWhileDownloading", Stage::Downloading, UM::DownloadError, kUpdateFailed},
    {"ErrorWhileDownloading", Stage::Downloading, UM::Error, kUpdateFailed},
    {"InstallErrorWhileDownloading", Stage::Downloading, UM::InstallError, kUpdateFailed},
    {"InstallCompleteWhileDownloading", Stage::Downloading, UM::InstallComplete, kCompletedWhileDownloading},

    {"DownloadErrorWhileInstalling", Stage::Installing, UM::DownloadError, kInstallFailed},
    {"ErrorWhileInstalling", Stage::Installing, UM::Error, kInstallFailed},
    {"InstallErrorWhileInstalling", Stage::Installing, UM::InstallError, kInstallFailed},
    {"InstallCompleteWhileInstalling", Stage::Installing, UM::InstallComplete, kCompletedWhileInstalling},
    // A repeated report starts no other install and fails nothing.
    {"InstallerAvailableWhileInstalling", Stage::Installing, UM::InstallerAvailable, kStillInstalling},
    {"InstallInProgressWhileInstalling", Stage::Installing, UM::InstallInProgress, kStillInstalling},

    {"DownloadErrorAfterTheRun", Stage::InstallReturned, UM::DownloadError, kInstallFailed},
    {"ErrorAfterTheRun", Stage::InstallReturned, UM::Error, kInstallFailed},
    {"InstallErrorAfterTheRun", Stage::InstallReturned, UM::InstallError, kInstallFailed},
    {"InstallCompleteAfterTheRun", Stage::InstallReturned, UM::InstallComplete, kCompletedWhileInstalling},
    // The install came back without running: the engine went back to what lies on disk.
    {"UpdateNeededAfterTheRun", Stage::InstallReturned, UM::UpdateNeeded, kInstallFailed},
    {"DownloadPausedAfterTheRun", Stage::InstallReturned, UM::DownloadPaused, kInstallFailed},
    {"DownloadInterruptedAfterTheRun", Stage::InstallReturned, UM::DownloadInterrupted, kInstallFailed},
    {"InstallerAvailableAfterTheRun", Stage::InstallReturned, UM::InstallerAvailable, kInstallFailed},

    // The engine's refresh after a completed install changes nothing.
    {"DownloadErrorAfterTheEnd", Stage::Ended, UM::DownloadError, kCompletedWhileInstalling},
    {"ErrorAfterTheEnd", Stage::Ended, UM::Error, kCompletedWhileInstalling},
    {"InstallErrorAfterTheEnd", Stage::Ended, UM::InstallError, kCompletedWhileInstalling},
    {"UpdateNeededAfterTheEnd", Stage::Ended, UM::UpdateNeeded, kCompletedWhileInstalling},
};

INSTANTIATE_TEST_SUITE_P(Statuses, StatusDecisionTest, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.mName); });

// The engine itself reaches the status, seen only through the ticks: the
// window ends as the table above decides for it.
struct EngineCase {
  const char* mName;
  bool mLaunchFirst;  // the installer (missing on disk) is launched first
  Outcome mOutcome;
};

void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.mName; }

class EngineStatusTest : public UpdaterWindowTest, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineStatusTest, TicksAloneEndAsTheEventDecides) {
  const EngineCase& c = GetParam();
  const auto window = Start();
  window->stopTimer();
  if (c.mLaunchFirst) Deliver(*window, UM::InstallerAvailable);
  const juce::String before = window->Panel().mMessage.getText();
  ASSERT_TRUE(TickUntil(*window, [&] { return window->Panel().mMessage.getText() != before; }))
      << UM::StatusName(window->Manager().GetProduct({"demo", "soft"}).mInstaller.mProductStatus);
  for (int tick = 0; tick < 3; ++tick) window->timerCallback();
  ExpectOutcome(*window, c.mOutcome);
  EXPECT_EQ(window->mCloseCalls > 0, c.mOutcome.mEndsRun) << window->mCloseCalls;
}

const EngineCase kEngineCases[] = {
    // The installer's address answers 404.
    {"DownloadErrorBeforeLaunch", false, kUpdateFailed},
    // The installer file is not on disk when the install runs.
    {"InstallErrorAfterLaunch", true, kInstallFailed},
};

INSTANTIATE_TEST_SUITE_P(Statuses, EngineStatusTest, ::testing::ValuesIn(kEngineCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(UpdaterWindowTest, RefusedSilentInstallShowsInstallFailedAtOnce) {
  const auto window = Start();
  window->stopTimer();
  window->Manager().GetProduct({"demo", "soft"}).mDescription.mReleaseRefusal = "signature does not hold";
  Deliver(*window, UM::InstallerAvailable);
  ExpectOutcome(*window, kInstallFailed);
  EXPECT_EQ(window->Panel().mReason.getText(), "The release is not signed by the publisher.");
  window->timerCallback();
  ExpectOutcome(*window, kInstallFailed);
  EXPECT_EQ(window->mCloseCalls, 0);
}

// Under each failure, one line names the cause the engine reported with the
// status; without a cause there is no line.
struct ReasonCase {
  const char* mName;
  bool mAfterInstall;
  uint32_t mStatus;
  UM::Failure mFailure;
  const char* mMessage;
  const char* mLine;
};

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.mName; }

class FailureReasonTest : public UpdaterWindowTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReasonTest, ShowsTheCauseUnderTheFailure) {
  const ReasonCase& c = GetParam();
  const auto window = Start();
  window->stopTimer();
  UM::Installer& installer = window->Manager().GetProduct({"demo", "soft"}).mInstaller;
  if (c.mAfterInstall) Deliver(*window, UM::InstallerAvailable);
  EXPECT_FALSE(window->Panel().mReason.isVisible());
  installer.mFailure = c.mFailure;
  Deliver(*window, c.mStatus);

  const UpdaterPanel& panel = window->Panel();
  EXPECT_EQ(panel.mMessage.getText(), c.mMessage);
  EXPECT_EQ(panel.mReason.getText(), c.mLine);
  EXPECT_EQ(panel.mReason.isVisible(), *c.mLine != 0);
  if (*c.mLine) {
    // Between the status line and the bar or the buttons, overlapping neither.
    EXPECT_LE(panel.mMessage.getBottom(), panel.mReason.getBottom());
    EXPECT_GT(panel.mReason.getY(), panel.mMessage.getY());
    const juce::Component& below =
        c.mAfterInstall ? static_cast<const juce::Component&>(panel.mQuitButton) : panel.mProgressBar;
    EXPECT_LE(panel.mReason.getBottom(), below.getY());
  }
}

const ReasonCase kReasonCases[] = {
    {"ExitCode",
     true,
     UM::InstallError,
     {UM::FailureReason::InstallerExitCode, 5},
     "Install failed.",
     "The installer ended with code 5."},
    {"NotStarted",
     true,
     UM::InstallError,
     {UM::FailureReason::InstallerNotStarted},
     "Install failed.",
     "The installer could not be started."},
    {"InstallerNotSigned",
     true,
     UM::InstallError,
     {UM::FailureReason::InstallerNotSigned},
     "Install failed.",
     "The installer is not signed by the publisher."},
    {"DamagedAtInstall",
     true,
     UM::InstallError,
     {UM::FailureReason::FileDamaged},
     "Install failed.",
     "The downloaded file arrived damaged."},
    {"Damaged",
     false,
     UM::DownloadError,
     {UM::FailureReason::FileDamaged},
     "Update failed.",
     "The downloaded file arrived damaged."},
    {"NotSigned",
     false,
     UM::DownloadError,
     {UM::FailureReason::NotSigned},
     "Update failed.",
     "The release is not signed by the publisher."},
    {"DiskFull",
     false,
     UM::DownloadError,
     {UM::FailureReason::DiskFull},
     "Update failed.",
     "There is not enough disk space."},
    {"Server",
     false,
     UM::DownloadError,
     {UM::FailureReason::ServerUnreachable},
     "Update failed.",
     "The update server could not be reached or sent nothing usable."},
    {"NoCause", false, UM::DownloadError, {}, "Update failed.", ""},
    {"NoCauseAtInstall", true, UM::InstallError, {}, "Install failed.", ""},
};

INSTANTIATE_TEST_SUITE_P(Causes, FailureReasonTest, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// A retry from "Install failed." takes the old cause away.
TEST_F(UpdaterWindowTest, RetryHidesTheEarlierCause) {
  const auto window = Start();
  window->stopTimer();
  Deliver(*window, UM::InstallerAvailable);
  window->Manager().GetProduct({"demo", "soft"}).mInstaller.mFailure = {UM::FailureReason::InstallerExitCode, 5};
  Deliver(*window, UM::InstallError);
  ASSERT_TRUE(window->Panel().mReason.isVisible());
  Deliver(*window, UM::InstallInProgress);
  EXPECT_FALSE(window->Panel().mReason.isVisible());
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
}

// In another language every text is translated and the window is wide
// enough for the longest of them.
class LanguageWindowTest : public UpdaterWindowTest, public ::testing::WithParamInterface<std::string> {
 protected:
  ~LanguageWindowTest() override { Morvane::Updater::UseLanguage(Morvane::Updater::kEnglish); }
};

TEST_P(LanguageWindowTest, EveryTextFitsTheWindow) {
  namespace T = Morvane::Updater::Texts;
  using Morvane::Updater::ReasonLine;
  using Morvane::Updater::Translated;
  Morvane::Updater::UseLanguage(GetParam());
  const auto window = Start();
  window->stopTimer();
  const UpdaterPanel& panel = window->Panel();
  EXPECT_EQ(window->getName(), Translated(T::kTitle));
  EXPECT_NE(window->getName(), "Auto Update");
  EXPECT_EQ(panel.mMessage.getText(), Translated(T::kDownloading));
  EXPECT_EQ(panel.mLaunchInstallerButton.getButtonText(), Translated(T::kLaunchInstaller));
  EXPECT_EQ(panel.mQuitButton.getButtonText(), Translated(T::kQuit));
  EXPECT_GE(panel.getWidth(), 500);
  EXPECT_EQ(window->getContentComponent(), &panel);

  const juce::Font messageFont(20.0f);
  for (const char* text : {T::kDownloading, T::kInstalling, T::kUpdateFailed, T::kInstallFailed})
    EXPECT_LE(messageFont.getStringWidthFloat(Translated(text)), panel.mMessage.getWidth()) << text;
  const juce::Font reasonFont(UpdaterPanel::kReasonFontHeight);
  for (uint32_t i = 1; i <= static_cast<uint32_t>(UM::kLastFailureReason); ++i) {
    const juce::String line = ReasonLine({static_cast<UM::FailureReason>(i), -2147483647});
    EXPECT_LT(reasonFont.getStringWidthFloat(line), panel.getWidth()) << line;
  }
  const juce::Font buttonFont(15.0f);
  for (const juce::TextButton* button : {&panel.mLaunchInstallerButton, &panel.mQuitButton}) {
    EXPECT_LT(buttonFont.getStringWidthFloat(button->getButtonText()), button->getWidth());
    EXPECT_GE(button->getX(), 0);
    EXPECT_LE(button->getRight(), panel.getWidth());
  }
  EXPECT_LE(panel.mLaunchInstallerButton.getRight(), panel.mQuitButton.getX());
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageWindowTest,
                         ::testing::Values("de", "es", "fr", "it", "ja", "pt-BR", "ru", "zh-Hans"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// The window renders the run's actions and decides nothing itself.
namespace Actions {
Morvane::Updater::RunAction Action(Morvane::Updater::RunStep step, Morvane::Updater::TextId text, double progress,
                                   UM::Failure failure = {}) {
  Morvane::Updater::RunAction action;
  action.mStep = step;
  action.mText = text;
  action.mProgress = progress;
  action.mFailure = failure;
  return action;
}
}  // namespace Actions

TEST_F(UpdaterWindowTest, RendersInstallFailedWithItsCauseAndButtons) {
  using Morvane::Updater::RunStep;
  using Morvane::Updater::TextId;
  const auto window = Start();
  window->stopTimer();
  window->Render(
      Actions::Action(RunStep::InstallFailed, TextId::InstallFailed, 0.0, {UM::FailureReason::InstallerExitCode, 7}));
  ExpectOutcome(*window, kInstallFailed);
  EXPECT_EQ(window->Panel().mReason.getText(), "The installer ended with code 7.");
  window->Render(Actions::Action(RunStep::ShowInstalling, TextId::Installing, 0.75));
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
  EXPECT_FALSE(window->Panel().mReason.isVisible());
  EXPECT_TRUE(window->Panel().mProgressBar.isVisible());
  EXPECT_EQ(window->Panel().mProgressValue, 0.75);
  window->Render(Actions::Action(RunStep::ShowProgress, TextId::UpdateFailed, 0.5));
  EXPECT_EQ(window->Panel().mMessage.getText(), "Install in progress...");
  EXPECT_EQ(window->Panel().mProgressValue, 0.5);
  EXPECT_EQ(window->mCloseCalls, 0);
}

TEST_F(UpdaterWindowTest, RendersASkipAsAnEndWithTheProductsOwnArguments) {
  const auto window = Start();
  window->stopTimer();
  Morvane::Updater::RunAction skip;
  skip.mStep = Morvane::Updater::RunStep::Skip;
  skip.mLogLine = "nothing to do";
  window->Render(skip);
  EXPECT_EQ(window->mCloseCalls, 1);
  EXPECT_TRUE(window->mRelaunchRequested);
  EXPECT_TRUE(window->mUpdateSucceeded);
}

TEST_F(UpdaterWindowTest, RendersAFailedUpdateAsAnEndAtTheNextTick) {
  using Morvane::Updater::RunStep;
  using Morvane::Updater::TextId;
  const auto window = Start();
  window->stopTimer();
  window->Render(Actions::Action(RunStep::UpdateFailed, TextId::UpdateFailed, 0.0, {UM::FailureReason::Expired}));
  EXPECT_EQ(window->Panel().mMessage.getText(), "Update failed.");
  EXPECT_EQ(window->Panel().mReason.getText(), "The release has expired.");
  EXPECT_TRUE(window->mRelaunchRequested);
  EXPECT_FALSE(window->mUpdateSucceeded);
  EXPECT_EQ(window->mCloseCalls, 0);
  window->timerCallback();
  EXPECT_GE(window->mCloseCalls, 1);
}

// A resume waits on a timer: the message thread goes on meanwhile, and the
// download is launched only once the delay is over.
TEST_F(UpdaterWindowTest, RendersAResumeLaterWithoutBlocking) {
  const auto window = Start();
  window->stopTimer();
  UM::Installer& installer = window->Manager().GetProduct({"demo", "soft"}).mInstaller;
  Deliver(*window, UM::DownloadPaused);
  EXPECT_EQ(installer.mProductStatus, UM::DownloadPaused);
  EXPECT_TRUE(PumpMessagesUntil([&] { return installer.mProductStatus == UM::DownloadInProgress; }, 20000))
      << UM::StatusName(installer.mProductStatus);
}

// The status line of a fetch afresh is the translated one.
TEST_F(UpdaterWindowTest, RendersAFetchAfreshInTheCurrentLanguage) {
  using Morvane::Updater::RunStep;
  using Morvane::Updater::TextId;
  struct German {
    German() { Morvane::Updater::UseLanguage("de"); }
    ~German() { Morvane::Updater::UseLanguage(Morvane::Updater::kEnglish); }
  } german;
  const auto window = Start();
  window->stopTimer();
  Deliver(*window, UM::InstallerAvailable);
  window->Render(Actions::Action(RunStep::InstallFailed, TextId::InstallFailed, 0.0));
  ASSERT_TRUE(window->Panel().mQuitButton.isVisible());
  auto afresh = Actions::Action(RunStep::FetchAfresh, TextId::Downloading, 0.0);
  afresh.mForce = true;
  window->Render(afresh);
  EXPECT_EQ(window->Panel().mMessage.getText(), juce::String::fromUTF8("Neueste Version wird heruntergeladen..."));
  EXPECT_FALSE(window->Panel().mQuitButton.isVisible());
  EXPECT_TRUE(window->Panel().mProgressBar.isVisible());
  EXPECT_EQ(window->Panel().mProgressValue, 0.0);
}

TEST_F(UpdaterWindowTest, UnhandledStatusIsReportedAndTheWindowCarriesOn) {
  const auto window = Start();
  StdoutCapture output;
  Deliver(*window, UM::UpToDate);
  Deliver(*window, UM::WaitingForOtherDownloads);
  EXPECT_EQ(output.Text(), "Update status not handled: 1Update status not handled: 3");
  EXPECT_EQ(window->Panel().mMessage.getText(), "Downloading latest version...");
  EXPECT_FALSE(window->mRelaunchRequested);
  EXPECT_EQ(window->mCloseCalls, 0);
}

}  // namespace
