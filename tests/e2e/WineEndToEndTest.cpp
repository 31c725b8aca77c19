// The Windows program (updater.exe of the Windows build) as a black box under
// Wine on the virtual display, against servers on loopback: releases written
// by updater-publish, a fake installer and a fake product that are Windows
// programs recording their arguments.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <optional>
#include <set>

#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "FixtureServer.h"
#include "NginxServer.h"
#include "Screen.h"
#include "TestCertificates.h"
#include "WindowPicture.h"
#include "WinePrefix.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

constexpr int kWaitSeconds = 90;
const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};

class WineEndToEndTest : public EndToEndFixture {
 protected:
  WineEndToEndTest() : mWine(WinePrefix::Shared()) { UseDownloads(Downloads()); }
  ~WineEndToEndTest() override {
    if (mTrustedRoot) mWine.TrustRoot(*mTrustedRoot, false);
  }

  // Moves the user's Downloads folder to `folder` (created here).
  void UseDownloads(const fs::path& folder) {
    fs::create_directories(folder);
    mWine.SetDownloadsFolder(folder.string());
  }

  // A Windows fake program at `name` (".exe" added) in the test's folder.
  FakeProgram Fake(const std::string& name, const std::vector<int>& exitCodes) const {
    const std::string path = mFolder / (name + ".exe");
    return FakeProgram::Executable(std::string(WINDOWS_BIN_DIR) + "/fake-program.exe", path, exitCodes,
                                   WinePrefix::WindowsPath(path));
  }

  // Runs updater.exe (or `updater`, a copy of it) to its end, with the product it restarts.
  ProgramRun RunWindowsUpdater(const std::vector<std::string>& arguments,
                               const std::string& updater = Updater()) const {
    return mWine.Run(updater, arguments, {"HOME=" + (mFolder.Path() / "home").string()});
  }
  std::unique_ptr<RunningProgram> StartWindowsUpdater(const std::vector<std::string>& arguments,
                                                      const std::string& language = "C.UTF-8") const {
    // Wine takes the interface language from the locale settings of the
    // environment, as an installed locale.
    return mWine.Start(Updater(), arguments,
                       {"HOME=" + (mFolder.Path() / "home").string(), "LANG=" + language, "LC_ALL=" + language});
  }
  static std::string Updater() { return std::string(WINDOWS_BIN_DIR) + "/updater.exe"; }

  // The arguments that start the update of "demo" from `server` and restart `product`.
  static std::vector<std::string> UpdateArguments(const std::string& server, const FakeProgram& product,
                                                  const std::vector<std::string>& productArguments = {}) {
    std::vector<std::string> arguments = {"--product-sku", "demo", "--server",
                                          server,          "--",   WinePrefix::WindowsPath(product.Path())};
    arguments.insert(arguments.end(), productArguments.begin(), productArguments.end());
    return arguments;
  }

  static std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> entries;
    for (fs::directory_iterator it(folder), end; it != end; ++it) entries.insert(it->path().filename().string());
    return entries;
  }

  void Trust(const std::string& pemFile) {
    mWine.TrustRoot(pemFile, true);
    mTrustedRoot = pemFile;
  }

  const WinePrefix& mWine;
  std::optional<std::string> mTrustedRoot;
};

// Arguments that only survive a command line when each is quoted by the rules
// that CommandLineToArgvW reverses.
const std::vector<std::string> kAwkwardArguments = {
    "a b", "", "--x", "C:\\Users\\me\\", "say \"hi\"", "\\\\server\\share\\", "a\\\\\"b", "\t tab", "%PATH%", "^&|<>"};

TEST_F(WineEndToEndTest, SuccessfulUpdateInstallsSilentlyAndRestartsTheProduct) {
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {0});
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  const FakeProgram product = Fake("My Product", {0});
  // The program runs from a folder of its own: no library beside it.
  fs::create_directories(mFolder.Path() / "app");
  const std::string updater = mFolder / "app/updater.exe";
  fs::copy_file(Updater(), updater);

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product, kAwkwardArguments), updater);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{kAwkwardArguments});
  // The installer and its confirm file are gone.
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{});
}

TEST_F(WineEndToEndTest, CorruptedInstallerNeverRunsAndTheProductRestartsWithoutAutoUpdate) {
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {0});
  std::string body = TempFolder::ReadFile(installer.Path());
  Publish(nginx.Url(), body);
  // Same size, other bytes: only the checksum can tell.
  body[body.size() / 2] ^= 0x20;
  std::ofstream(Www() + "/files/demo/2.0/setup.exe", std::ios::binary | std::ios::trunc) << body;
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product, {"x", "C:\\Users\\me\\"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  // The flag stays an argument of its own after a trailing backslash.
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x", "C:\\Users\\me\\", "--disable-auto-update"}}));
}

TEST_F(WineEndToEndTest, ThreeBrokenConnectionsAreResumedAndTheUpdateCompletes) {
  FixtureServer server;
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  FixtureResponse broken = PublishedAnswer("files/demo/2.0/setup.exe");
  const size_t size = broken.mBody.size();
  ASSERT_GT(size, 200000u) << "the fake program is too small to break three times";
  broken.mCutAfter = 50000;
  for (int i = 0; i < 3; ++i) server.ServeOnce("/files/demo/2.0/setup.exe", broken);
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product, {"--again"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"--again"}}));
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests())
    if (request.mTarget == "/files/demo/2.0/setup.exe") ranges.push_back(request.Header("Range"));
  // Each attempt after a break resumes 32768 bytes before the end of what arrived.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=17232-", "bytes=34464-", "bytes=51696-"}));
}

TEST_F(WineEndToEndTest, ZipPatchIsUnpackedIntoTheDownloadsFolder) {
  NginxServer nginx(Www());
  const std::string patch =
      ZipBuilder().Add("bin/", "").Add("bin/tool.dll", std::string(5000, 'd')).Add("notes.txt", "patched\n").Bytes();
  Publish(nginx.Url(), patch, "patch-2.0.zip");
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "notes.txt").string()), "patched\n");
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "bin" / "tool.dll").string()), std::string(5000, 'd'));
  // The archive and its confirm file are gone.
  EXPECT_EQ(Entries(Downloads()), (std::set<std::string>{"bin", "notes.txt"}));
}

// A user name outside the ANSI code page (Cyrillic on a Western system)
// gives a Downloads folder of the same kind.
TEST_F(WineEndToEndTest, DownloadsFolderOutsideTheAnsiCodePageWorks) {
  const fs::path downloads =
      mFolder.Path() / "home" / "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb8";
  UseDownloads(downloads);
  NginxServer nginx(Www());
  const std::string patch = ZipBuilder().Add("notes.txt", "patched\n").Bytes();
  Publish(nginx.Url(), patch, "patch-2.0.zip");
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(TempFolder::ReadFile((downloads / "notes.txt").string()), "patched\n");
  EXPECT_EQ(Entries(downloads), std::set<std::string>{"notes.txt"});
}

// The root that a company adds to Windows' store (for its TLS-inspecting
// proxy) is trusted; an unknown root is not.
TEST_F(WineEndToEndTest, RootAddedToTheSystemStoreIsTrusted) {
  const TestCertificates& pki = TestCertificates::Instance();
  FixtureServer server(pki.ValidCertificateFile(), pki.ServerKeyFile());
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});

  // Unknown: the first request fails, so nothing starts and nothing runs.
  const ProgramRun refused = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product));
  EXPECT_EQ(refused.mExitCode, 1) << refused.mOutput << refused.mErrors;
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(installer.WasRun());

  Trust(mFolder.WriteFile("company-root.pem", pki.CaPem()));
  const ProgramRun trusted = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product));
  EXPECT_EQ(trusted.mExitCode, 0) << trusted.mOutput << trusted.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
}

TEST_F(WineEndToEndTest, FailedInstallerShowsInstallFailedWithBothButtons) {
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {1});
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  const FakeProgram product = Fake("prog", {0});

  const auto updater = StartWindowsUpdater(UpdateArguments(nginx.Url(), product));
  std::string window;
  Picture picture;
  WaitUntil(
      [&] {
        window = FindWindow("Auto Update");
        picture = window.empty() ? Picture() : CaptureWindow(window, ArtefactPath("wine-install-failed.png"));
        return ShowsInstallFailed(picture);
      },
      kWaitSeconds);
  ASSERT_TRUE(ShowsInstallFailed(picture)) << updater->Finish(1).mErrors;
  // Silent, then with its own interface: both failed.
  EXPECT_EQ(installer.Runs(), (std::vector<std::vector<std::string>>{kSilent, {}}));
  EXPECT_GT(Dark(picture, WindowLayout(picture).StatusLine()), 50);

  ASSERT_TRUE(Click(window, WindowLayout(picture).QuitButton()));
  const ProgramRun run = updater->Finish(kWaitSeconds);
  mWine.WaitUntilIdle();
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(product.WasRun());
}

// The Japanese window: a Japanese interface language gives the Japanese texts
// in a typeface that has their characters. Needs the ja_JP.UTF-8 locale,
// which scripts/install-deps generates: Wine reads the language from it.
TEST_F(WineEndToEndTest, JapaneseInterfaceGivesAJapaneseWindow) {
  if (RunProgram("/usr/bin/locale", {"-a"}, {}).mOutput.find("ja_JP.utf8") == std::string::npos)
    GTEST_SKIP() << "the ja_JP.UTF-8 locale is not generated (scripts/install-deps does it)";
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {5});
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  const FakeProgram product = Fake("prog", {0});

  const auto updater = StartWindowsUpdater(UpdateArguments(nginx.Url(), product), "ja_JP.UTF-8");
  std::string window;
  Picture picture;
  const auto showsButtons = [&] {
    window = FindWindow("自動アップデート");
    picture = window.empty() ? Picture() : CaptureWindow(window, ArtefactPath("wine-ja.png"));
    return !picture.Empty() && picture.CountNear(0, 0, picture.mWidth, picture.mHeight, kButton) > 4000;
  };
  WaitUntil(showsButtons, kWaitSeconds);
  ASSERT_TRUE(showsButtons()) << updater->Finish(1).mErrors;
  const int border = (picture.mHeight - kTitleBarHeight - 120) / 2;
  const int width = picture.mWidth - 2 * border;
  // The status line and the cause are drawn: glyphs, not empty boxes, give
  // many dark pixels in each line.
  EXPECT_GT(Dark(picture, {border, border + kTitleBarHeight, width, 36}), 150);
  EXPECT_GT(Dark(picture, {border, border + kTitleBarHeight + 36, width, 20}), 100);
  updater->Finish(1);
  mWine.WaitUntilIdle();
  EXPECT_FALSE(product.WasRun());
}

// At 150 % (LogPixels 144) the program, aware of each monitor's resolution
// by its manifest, draws itself one and a half times as large rather than
// letting the system stretch a blurred picture.
TEST_F(WineEndToEndTest, WindowAt144DpiIsDrawnAtItsScale) {
  struct DpiReset {
    const WinePrefix& mWine;
    ~DpiReset() { mWine.SetDisplayDpi(96); }
  } reset{mWine};
  mWine.SetDisplayDpi(144);
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {5});
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  const FakeProgram product = Fake("prog", {0});

  const auto updater = StartWindowsUpdater(UpdateArguments(nginx.Url(), product));
  std::string window;
  Picture picture;
  const auto showsButtons = [&] {
    window = FindWindow("Auto Update");
    picture = window.empty() ? Picture() : CaptureWindow(window, ArtefactPath("wine-144dpi.png"));
    return !picture.Empty() && picture.CountNear(0, 0, picture.mWidth, picture.mHeight, kButton) > 9000;
  };
  WaitUntil(showsButtons, kWaitSeconds);
  ASSERT_TRUE(showsButtons()) << updater->Finish(1).mErrors;
  // 750 x 249 in place of 500 x 166, give or take the border.
  EXPECT_GE(picture.mWidth, 750);
  EXPECT_LE(picture.mWidth, 760);
  EXPECT_GE(picture.mHeight, 249);
  EXPECT_LE(picture.mHeight, 259);
  // Drawn at the scale, not stretched: the button colour is exact, with no
  // blend of its edges over a wide band.
  EXPECT_GT(picture.CountNear(0, 0, picture.mWidth, picture.mHeight, kButton), 2 * 110 * 30);
  updater->Finish(1);
  mWine.WaitUntilIdle();
  EXPECT_FALSE(product.WasRun());
}

}  // namespace
