// The "Auto Update" window as a user sees it on the (virtual) display: what
// it shows while downloading and after a failed install, and what its
// buttons do. Pictures are kept as artefacts of the test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <functional>
#include <iostream>

#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "NginxServer.h"
#include "Screen.h"
#include "WindowPicture.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

constexpr int kWaitSeconds = 60;
constexpr int kClickAttempts = 3;

// Ends the updater and says how it had ended, or that it was still running.
std::string Ended(RunningProgram& updater) {
  const bool running = updater.IsRunning();
  const ProgramRun run = updater.Finish(1);
  return (running ? "the updater was still running" : "the updater had ended with " + std::to_string(run.mExitCode)) +
         "\nout:\n" + run.mOutput + "\nerrors:\n" + run.mErrors;
}

size_t Requests(const FixtureServer& server, const std::string& target) {
  const auto requests = server.Requests();
  return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.mTarget == target; });
}

class UpdaterWindowEndToEndTest : public EndToEndFixture {
 protected:
  struct Shown {
    std::string mWindow;
    Picture mPicture;
  };

  // Waits for the window to show "Install failed." with its two buttons and
  // keeps a picture of it. The window is looked up each time: on X11 it gets
  // a new id when it stops being always on top.
  static Shown WaitForInstallFailed(const std::string& artefact) {
    Shown shown;
    WaitUntil(
        [&] {
          shown.mWindow = FindWindow("Auto Update");
          shown.mPicture = shown.mWindow.empty() ? Picture() : CaptureWindow(shown.mWindow, ArtefactPath(artefact));
          return ShowsInstallFailed(shown.mPicture);
        },
        kWaitSeconds);
    return shown;
  }

  // Clicks `target` in the "Auto Update" window until `done` holds. On a busy
  // display server a click can reach a window that is not yet taking input;
  // one the window acted on shows in `done` long before the next attempt.
  static bool ClickUntil(const Rect& target, const std::function<bool()>& done) {
    for (int attempt = 1; attempt <= kClickAttempts; ++attempt) {
      const std::string window = FindWindow("Auto Update");
      if (!window.empty() && Click(window, target) && WaitUntil(done, kWaitSeconds / kClickAttempts)) return true;
      if (done()) return true;
      std::cerr << "click " << attempt << " at (" << target.mX << ", " << target.mY << ") not acted on yet\n";
    }
    return false;
  }
};

TEST_F(UpdaterWindowEndToEndTest, DownloadShowsTitleStatusAndBarInTheUpdaterColours) {
  FixtureServer server;
  FakeProgram installer(mFolder / "installer", 0);
  Publish(server.BaseUrl() + "/", PaddedScript(TempFolder::ReadFile(installer.Path()), 200000));
  ServePublished(server);
  // Half of the file arrives, then the server goes quiet: the window stays
  // in the download with its bar half full.
  FixtureResponse stalled = PublishedAnswer("files/demo/2.0/setup.exe");
  stalled.mStallAfter = 100000;
  server.Serve("/files/demo/2.0/setup.exe", stalled);
  FakeProgram product(mFolder / "prog", 0);

  const auto updater = StartUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path()});
  const std::string window = WaitForWindow("Auto Update", kWaitSeconds);
  ASSERT_FALSE(window.empty()) << Ended(*updater);
  Picture picture;
  ASSERT_TRUE(WaitUntil(
      [&] {
        picture = CaptureWindow(window, ArtefactPath("download.png"));
        // Until the bar shows all that arrived before the server went quiet.
        const Rect bar = WindowLayout(picture).Bar();
        return !picture.Empty() && Count(picture, bar, kBarFill) > bar.mW * bar.mH / 3;
      },
      kWaitSeconds));

  const WindowLayout layout(picture);
  const Rect title = layout.TitleBar();
  EXPECT_EQ(picture.mHeight - picture.mWidth, kTitleBarHeight + 120 - kPanelWidth);
  // The title bar: the background darkened a little (0.05 active, 0.02 not),
  // the title drawn in its middle, the cross at the right, nothing at the left.
  const uint32_t titleFill = picture.Pixel(title.mX + 5, title.mY + 5);
  EXPECT_TRUE(picture.PixelNear(title.mX + 5, title.mY + 5, 0xEAEAEA, 2) ||
              picture.PixelNear(title.mX + 5, title.mY + 5, 0xF2F2F2, 2))
      << std::hex << titleFill;
  EXPECT_GT(Dark(picture, {title.mX + 150, title.mY, 200, title.mH}), 50);
  EXPECT_EQ(Dark(picture, {title.mX, title.mY, 150, title.mH}), 0);
  EXPECT_GT(Dark(picture, layout.CloseButton()), 20);
  // The status line has text; the panel around it is the window's background.
  EXPECT_GT(Dark(picture, layout.StatusLine()), 100);
  EXPECT_TRUE(picture.PixelNear(layout.StatusLine().mX + 3, layout.StatusLine().mY + 3, kWindowBackground, 1));
  // About half of the bar filled in the updater's blue, the rest in its grey.
  const Rect bar = layout.Bar();
  const int filled = Count(picture, bar, kBarFill);
  EXPECT_GT(filled, bar.mW * bar.mH / 4);
  EXPECT_LT(filled, bar.mW * bar.mH * 3 / 4);
  EXPECT_GT(Count(picture, bar, kBarBackground), bar.mW * bar.mH / 4);
  EXPECT_TRUE(picture.PixelNear(bar.mX + 2, bar.mY + bar.mH / 2, kBarFill));
  EXPECT_TRUE(picture.PixelNear(bar.mX + bar.mW - 3, bar.mY + bar.mH / 2, kBarBackground));
  EXPECT_EQ(Count(picture, layout.QuitButton(), kButton), 0);

  // The stalled transfer gives up after the client's 10-second receive
  // timeout and is resumed, to stall again.
  ASSERT_TRUE(WaitUntil([&] { return Requests(server, "/files/demo/2.0/setup.exe") == 2; }, kWaitSeconds));
  // Closing the window during the download ends the run, with no restart:
  // the window goes at once, and the process soon after, for the stalled
  // transfer is cut rather than waited for (its timeout is 10 seconds).
  ASSERT_TRUE(Click(window, layout.CloseButton()));
  EXPECT_TRUE(WaitUntil([] { return FindWindow("Auto Update").empty(); }, 5));
  EXPECT_TRUE(WaitUntil([&] { return !updater->IsRunning(); }, 5));
  const ProgramRun run = updater->Finish(kWaitSeconds);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(installer.WasRun());
}

TEST_F(UpdaterWindowEndToEndTest, FailedInstallerCanBeRetriedAndQuitEndsWithoutRestart) {
  NginxServer nginx(Www());
  FakeProgram installer(mFolder / "installer", 5);
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  FakeProgram product(mFolder / "prog", 0);

  const auto updater = StartUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  // Silent, then with its own interface: both fail.
  const Shown shown = WaitForInstallFailed("install-failed.png");
  const Picture& failed = shown.mPicture;
  ASSERT_TRUE(ShowsInstallFailed(failed)) << Ended(*updater);
  EXPECT_EQ(installer.Runs(), (std::vector<std::vector<std::string>>{{"/VERYSILENT", "/NORESTART"}, {}}));
  EXPECT_GT(Dark(failed, WindowLayout(failed).StatusLine()), 50);
  // "The installer ended with code 5." under the status line.
  EXPECT_GT(Dark(failed, WindowLayout(failed).ReasonLine()), 50);
  EXPECT_TRUE(updater->IsRunning());

  // "Launch Installer" runs it once more with its own interface.
  const WindowLayout layout(failed);
  ASSERT_TRUE(ClickUntil(layout.LaunchInstallerButton(), [&] { return installer.Runs().size() >= 3; }));
  EXPECT_EQ(installer.Runs().back(), std::vector<std::string>{});
  // The window is no longer on top, so that the installer's own windows can
  // come first, and still offers both buttons.
  const Shown again = WaitForInstallFailed("install-failed-again.png");
  ASSERT_TRUE(ShowsInstallFailed(again.mPicture));

  ASSERT_TRUE(ClickUntil(layout.QuitButton(), [&] { return !updater->IsRunning(); }));
  const ProgramRun run = updater->Finish(kWaitSeconds);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(product.WasRun());
  EXPECT_EQ(installer.Runs().size(), 3u);
}

// A verified download that no system can start: the cause is not an exit code.
TEST_F(UpdaterWindowEndToEndTest, InstallerThatCannotStartIsNamedUnderInstallFailed) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), std::string(4096, '\0'));
  FakeProgram product(mFolder / "prog", 0);

  const auto updater = StartUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  const Shown shown = WaitForInstallFailed("install-not-started.png");
  ASSERT_TRUE(ShowsInstallFailed(shown.mPicture)) << Ended(*updater);
  EXPECT_GT(Dark(shown.mPicture, WindowLayout(shown.mPicture).ReasonLine()), 50);
  ASSERT_TRUE(ClickUntil(WindowLayout(shown.mPicture).QuitButton(), [&] { return !updater->IsRunning(); }));
  const ProgramRun run = updater->Finish(kWaitSeconds);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(product.WasRun());
}

// With a German setting (a locale no system has, so only its text can tell)
// the window speaks German and is wide enough for its longest line.
TEST_F(UpdaterWindowEndToEndTest, GermanSettingGivesAGermanWindow) {
  FixtureServer server;
  FakeProgram installer(mFolder / "installer", 0);
  Publish(server.BaseUrl() + "/", PaddedScript(TempFolder::ReadFile(installer.Path()), 200000));
  ServePublished(server);
  FixtureResponse stalled = PublishedAnswer("files/demo/2.0/setup.exe");
  stalled.mStallAfter = 100000;
  server.Serve("/files/demo/2.0/setup.exe", stalled);
  FakeProgram product(mFolder / "prog", 0);

  const auto updater =
      StartUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path()}, {"LANG=de_ZZ.UTF-8"});
  const std::string window = WaitForWindow("Automatische Aktualisierung", kWaitSeconds);
  ASSERT_FALSE(window.empty()) << Ended(*updater);
  EXPECT_TRUE(FindWindow("Auto Update").empty());
  Picture picture;
  ASSERT_TRUE(WaitUntil(
      [&] {
        picture = CaptureWindow(window, ArtefactPath("download-de.png"));
        return !picture.Empty() && picture.CountNear(0, 0, picture.mWidth, picture.mHeight, kBarFill) > 5000;
      },
      kWaitSeconds));
  // Wider than the English window, for the longest German line.
  const int border = (picture.mHeight - kTitleBarHeight - 120) / 2;
  const int panelWidth = picture.mWidth - 2 * border;
  EXPECT_GT(panelWidth, kPanelWidth);
  // The German title and status line are drawn.
  EXPECT_GT(Dark(picture, {border, border, panelWidth, kTitleBarHeight}), 50);
  EXPECT_GT(Dark(picture, {border, border + kTitleBarHeight, panelWidth, 60}), 100);
  updater->Finish(1);
  EXPECT_FALSE(product.WasRun());
}

// With a Japanese setting the window draws its Japanese texts in a typeface
// that has their characters (a font collection the framework does not list).
TEST_F(UpdaterWindowEndToEndTest, JapaneseSettingGivesAJapaneseWindow) {
  FixtureServer server;
  FakeProgram installer(mFolder / "installer", 0);
  Publish(server.BaseUrl() + "/", PaddedScript(TempFolder::ReadFile(installer.Path()), 200000));
  ServePublished(server);
  FixtureResponse stalled = PublishedAnswer("files/demo/2.0/setup.exe");
  stalled.mStallAfter = 100000;
  server.Serve("/files/demo/2.0/setup.exe", stalled);
  FakeProgram product(mFolder / "prog", 0);

  const auto updater =
      StartUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path()}, {"LANG=ja_JP.UTF-8"});
  const std::string window = WaitForWindow("自動アップデート", kWaitSeconds);
  ASSERT_FALSE(window.empty()) << Ended(*updater);
  Picture picture;
  ASSERT_TRUE(WaitUntil(
      [&] {
        picture = CaptureWindow(window, ArtefactPath("download-ja.png"));
        return !picture.Empty() && picture.CountNear(0, 0, picture.mWidth, picture.mHeight, kBarFill) > 5000;
      },
      kWaitSeconds));
  const int border = (picture.mHeight - kTitleBarHeight - 120) / 2;
  const int panelWidth = picture.mWidth - 2 * border;
  // The title and the status line are drawn: glyphs, not empty boxes, give
  // many dark pixels in each line.
  EXPECT_GT(Dark(picture, {border, border, panelWidth, kTitleBarHeight}), 50);
  EXPECT_GT(Dark(picture, {border, border + kTitleBarHeight, panelWidth, 36}), 150);
  updater->Finish(1);
  EXPECT_FALSE(product.WasRun());
}

TEST_F(UpdaterWindowEndToEndTest, PatchWithAnEntryOutsideItsFolderFailsAndTheCloseButtonEndsTheRun) {
  NginxServer nginx(Www());
  const std::string patch = ZipBuilder().Add("ok.txt", "fine").Add("../escaped.txt", "bad").Bytes();
  Publish(nginx.Url(), patch, "patch-2.0.zip");
  FakeProgram product(mFolder / "prog", 0);

  const auto updater = StartUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  const Shown failed = WaitForInstallFailed("patch-failed.png");
  ASSERT_TRUE(ShowsInstallFailed(failed.mPicture)) << Ended(*updater);
  EXPECT_FALSE(fs::exists(mFolder.Path() / "home" / "escaped.txt"));

  ASSERT_TRUE(ClickUntil(WindowLayout(failed.mPicture).CloseButton(), [&] { return !updater->IsRunning(); }));
  const ProgramRun run = updater->Finish(kWaitSeconds);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(fs::exists(mFolder.Path() / "home" / "escaped.txt"));
}

}  // namespace
