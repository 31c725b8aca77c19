// Whole updates: publish a release, serve it, run the updater, and look at
// what the installer and the restarted product received.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <fstream>

#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "NginxServer.h"
#include "Screen.h"
#include "TinyproxyServer.h"
#include "UpdaterSettings.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

class UpdaterEndToEndTest : public EndToEndFixture {
 protected:
  // The installer: records the arguments of each run and exits with the
  // codes given, run after run. It is published from its bytes, so the copy
  // that the updater downloads still records beside the original.
  FakeProgram& Installer(const std::vector<int>& exitCodes) {
    mInstaller = std::make_unique<FakeProgram>(mFolder / "installer", exitCodes);
    return *mInstaller;
  }
  std::string InstallerBody() const { return TempFolder::ReadFile(mInstaller->Path()); }

  // Requests the fixture server read for the published installer.
  static std::vector<RecordedRequest> InstallerRequests(const FixtureServer& server) {
    std::vector<RecordedRequest> requests;
    for (const auto& request : server.Requests())
      if (request.mTarget == "/files/demo/2.0/setup.exe") requests.push_back(request);
    return requests;
  }

  std::unique_ptr<FakeProgram> mInstaller;
};

const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};

TEST_F(UpdaterEndToEndTest, SuccessfulUpdateInstallsSilentlyAndRestartsTheProduct) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "My Product", 0);

  const ProgramRun run =
      RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "a b", "", "--x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "", "--x"}));
  EXPECT_FALSE(fs::exists(Downloads() / "setup.exe"));
  EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
}

// The log of a successful update says so, and a download already removed
// is no warning.
TEST_F(UpdaterEndToEndTest, SuccessfulUpdateIsLoggedAsOne) {
  NginxServer nginx(Www());
  Installer({0});
  Publish(nginx.Url(), InstallerBody(), "setup.exe", {"--installer-arguments", "/S '/D=C:\\Program Files\\Demo'"});
  FakeProgram product(mFolder / "prog", 0);
  const std::string log = mFolder / "updater.log";

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()},
                                    {"UPDATER_LOG=file:" + log, "UPDATER_LOG_LEVEL=notice"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  // The release's own switches replace the default ones.
  EXPECT_EQ(mInstaller->Runs(), (std::vector<std::vector<std::string>>{{"/S", "/D=C:\\Program Files\\Demo"}}));
  const std::string lines = TempFolder::ReadFile(log);
  EXPECT_NE(lines.find("Install of product 'soft/demo' succeeded"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("failed or was cancelled"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("| warning |"), std::string::npos) << lines;
}

// Linux has no Windows Installer: a package fails to install, with one line
// saying why, and the window offers the interactive retry as for any failure.
TEST_F(UpdaterEndToEndTest, MsiReleaseFailsWithOneLineWhereThereIsNoWindowsInstaller) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), "not run here", "Demo-2.0.msi");
  FakeProgram product(mFolder / "prog", 0);
  const std::string log = mFolder / "updater.log";

  auto updater = StartUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()},
                              {"UPDATER_LOG=file:" + log});
  const std::string line = "this system has no Windows Installer";
  ASSERT_TRUE(WaitUntil([&] { return TempFolder::ReadFile(log).find(line) != std::string::npos; }, 60))
      << TempFolder::ReadFile(log);
  updater.reset();
  const std::string lines = TempFolder::ReadFile(log);
  size_t count = 0;
  for (size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << lines;
  EXPECT_FALSE(product.WasRun());
}

TEST_F(UpdaterEndToEndTest, CorruptedInstallerNeverRunsAndProductRestartsWithoutAutoUpdate) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  std::string body = InstallerBody();
  Publish(nginx.Url(), body);
  // Same size, other bytes: only the checksum can tell.
  body[body.size() - 2] = '7';
  std::ofstream(Www() + "/files/demo/2.0/setup.exe", std::ios::binary | std::ios::trunc) << body;
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"x", "--disable-auto-update"}));
}

TEST_F(UpdaterEndToEndTest, ServerErrorOnDownloadRestartsWithoutAutoUpdate) {
  NginxServer nginx(Www(), "location = /files/demo/2.0/setup.exe { return 500; }");
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "prog", 0);
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--disable-auto-update"}));
}

// Without "--" nothing is restarted: the flag alone is no program to start.
TEST_F(UpdaterEndToEndTest, FailedUpdateWithoutRelaunchCommandStartsNothingAndEndsWithZero) {
  NginxServer nginx(Www(), "location = /files/demo/2.0/setup.exe { return 500; }");
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(run.mErrors, "");
  EXPECT_FALSE(installer.WasRun());
}

TEST_F(UpdaterEndToEndTest, SixBrokenConnectionsInARowGiveUpWithoutInstalling) {
  FixtureServer server;
  FakeProgram& installer = Installer({0});
  Publish(server.BaseUrl() + "/", PaddedScript(InstallerBody(), 200000));
  ServePublished(server);
  // Every connection breaks, each after a little more of the file.
  FixtureResponse broken = PublishedAnswer("files/demo/2.0/setup.exe");
  broken.mCutAfter = 1000;
  server.Serve("/files/demo/2.0/setup.exe", broken);
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--disable-auto-update"}));
  // The first attempt and five resumes.
  EXPECT_EQ(InstallerRequests(server).size(), 6u);
}

TEST_F(UpdaterEndToEndTest, ThreeBrokenConnectionsAreResumedAndTheUpdateCompletes) {
  FixtureServer server;
  FakeProgram& installer = Installer({0});
  const std::string body = PaddedScript(InstallerBody(), 200000);
  Publish(server.BaseUrl() + "/", body);
  FixtureResponse broken = PublishedAnswer("files/demo/2.0/setup.exe");
  broken.mCutAfter = 50000;
  for (int i = 0; i < 3; ++i) server.ServeOnce("/files/demo/2.0/setup.exe", broken);
  ServePublished(server);
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run =
      RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path(), "--again"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--again"}));
  // Each attempt after a break asks for the rest, from 32768 bytes before
  // the end of the partial file: 50000, then 50000 more from each start.
  const std::vector<RecordedRequest> requests = InstallerRequests(server);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  const std::vector<std::string> ranges = {"bytes=17232-", "bytes=34464-", "bytes=51696-"};
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].Header("Range"), ranges[i - 1]) << i;
}

// Components marked "unused" (or "force") make the installer the download,
// and the silent install that follows runs that installer.
class ComponentHashEndToEndTest : public UpdaterEndToEndTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ComponentHashEndToEndTest, ReleaseRunsItsInstaller) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  const std::string component = mFolder.WriteFile("release/audio.exe", "audio component");
  Publish(nginx.Url(), InstallerBody(), "setup.exe", {"--component", "audio=" + component});
  EditPublishedRelease([](boost::property_tree::ptree& release) {
    for (auto& entry : release.get_child("components")) entry.second.put("hash", GetParam());
  });
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  // The installer ran and succeeded: the product restarts with its own arguments.
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{"x"});
  EXPECT_FALSE(fs::exists(Downloads() / "audio.exe"));
}

INSTANTIATE_TEST_SUITE_P(Hashes, ComponentHashEndToEndTest, ::testing::Values("unused", "force"));

// An address the downloader does not fetch ends the update as failed; the
// window does not wait for ever.
TEST_F(UpdaterEndToEndTest, FtpPermalinkFailsTheUpdate) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  const std::string port = std::to_string(nginx.Port());
  EditPublishedRelease([&](boost::property_tree::ptree& release) {
    release.put("permalink", "ftp://127.0.0.1:" + port + "/files/demo/2.0/setup.exe");
  });
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--disable-auto-update"}));
}

// The release's permalink answers with a redirect to the file on another
// port (a CDN): it is followed, and the installer keeps the permalink's name.
TEST_F(UpdaterEndToEndTest, PermalinkRedirectingToAnotherPortInstalls) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FixtureServer releases;
  FixtureResponse redirect;
  redirect.mStatus = 302;
  redirect.mHeaders.emplace_back("Location", nginx.Url("files/demo/2.0/setup.exe") + "?token=abc");
  releases.Serve("/download/demo/latest", redirect);
  EditPublishedRelease(
      [&](boost::property_tree::ptree& release) { release.put("permalink", releases.Url("/download/demo/latest")); });
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"x"}));
  ASSERT_EQ(releases.Requests().size(), 1u);
  const auto access = nginx.AccessLog(2);
  EXPECT_TRUE(std::any_of(access.begin(), access.end(), [](const std::string& line) {
    return line.rfind("GET /files/demo/2.0/setup.exe?token=abc HTTP/1.1|200|", 0) == 0;
  })) << access.size();
}

// Behind a proxy given in the environment: the resources request and the
// download both reach the servers through it.
TEST_F(UpdaterEndToEndTest, WholeUpdateThroughAProxy) {
  NginxServer nginx(Www());
  TinyproxyServer proxy;
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()},
                                    {"http_proxy=" + proxy.Address(), "no_proxy=example.invalid"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  // The manager asks again after the install.
  EXPECT_GE(proxy.CountRequests("GET " + nginx.Url() + "/api/resources/soft/demo/windows/latest"), 1u) << proxy.Log();
  EXPECT_EQ(proxy.CountRequests("GET " + nginx.Url("files/demo/2.0/setup.exe")), 1u) << proxy.Log();
}

// A server that ignores Range answers the resume with the whole file: it is
// written from the start, verified and installed.
TEST_F(UpdaterEndToEndTest, ResumeAnsweredWithTheWholeFileCompletes) {
  FixtureServer server;
  FakeProgram& installer = Installer({0});
  Publish(server.BaseUrl() + "/", PaddedScript(InstallerBody(), 200000));
  ServePublished(server);
  FixtureResponse whole = PublishedAnswer("files/demo/2.0/setup.exe");
  whole.mHonourRange = false;
  FixtureResponse broken = whole;
  broken.mCutAfter = 50000;
  server.ServeOnce("/files/demo/2.0/setup.exe", broken);
  server.Serve("/files/demo/2.0/setup.exe", whole);
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{});
  EXPECT_TRUE(product.WasRun());
  const std::vector<RecordedRequest> requests = InstallerRequests(server);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=17232-");
}

TEST_F(UpdaterEndToEndTest, ZipPatchIsUnpackedBesideTheDownloadAndNowhereElse) {
  NginxServer nginx(Www());
  const std::string patch =
      ZipBuilder().Add("bin/", "").Add("bin/tool.dll", std::string(5000, 'd')).Add("notes.txt", "patched\n").Bytes();
  Publish(nginx.Url(), patch, "patch-2.0.zip");
  FakeProgram product(mFolder / "prog", 0);
  const std::set<std::string> before = Tree();

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{});
  EXPECT_TRUE(product.WasRun());
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "notes.txt").string()), "patched\n");
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "bin" / "tool.dll").string()), std::string(5000, 'd'));

  std::set<std::string> added;
  for (const std::string& path : Tree())
    if (!before.count(path)) added.insert(path);
  // The unpacked files, the record of the installed version and what the
  // restarted product recorded; the archive and its confirm file are gone.
  EXPECT_EQ(added, (std::set<std::string>{"home/.config", "home/.config/Morvane", "home/.config/Morvane/Updater",
                                          "home/.config/Morvane/Updater/installed-versions", "home/Downloads/bin",
                                          "home/Downloads/bin/tool.dll", "home/Downloads/notes.txt", "prog.args",
                                          "prog.runs"}));
}

// The published permalink escapes the '#' of the installer's name; the
// download keeps it escaped and gets that file.
TEST_F(UpdaterEndToEndTest, InstallerNameWithReservedCharacterIsDownloadedAndRun) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody(), "Setup#2.exe");
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_TRUE(product.WasRun());
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{});
}

// Without a home folder there is no Downloads folder: the update fails with a
// line on standard error instead of downloading into the current folder.
TEST_F(UpdaterEndToEndTest, NoDownloadsFolderFailsTheUpdate) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()},
                                    {"HOME", "UPDATER_FOLDER_DOWNLOADS", "XDG_CONFIG_HOME", "UPDATER_LOG=console"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_NE(run.mErrors.find("updater: no usable Downloads folder, the update cannot be downloaded\n"),
            std::string::npos)
      << run.mErrors;
  EXPECT_NE(run.mOutput.find("No usable Downloads folder"), std::string::npos) << run.mOutput;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--disable-auto-update"}));
  // The description was asked for; no file was.
  for (const std::string& line : nginx.AccessLog(1)) EXPECT_EQ(line.find("/files/"), std::string::npos) << line;
}

// A language setting naming a locale the system does not have (no system has
// this region) must not stop the update: the language is read from its text.
TEST_F(UpdaterEndToEndTest, LanguageSettingWithoutInstalledLocaleStillUpdates) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "x"},
                                    {"LC_ALL=de_ZZ.UTF-8", "LANG=de_ZZ.UTF-8"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(run.mErrors.find("locale"), std::string::npos) << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"x"}));
}

// "$HOME/" is what the desktop tools write for a disabled Downloads folder: the
// patch goes to the home folder's Downloads, not into the home folder.
TEST_F(UpdaterEndToEndTest, DownloadsSettingEqualToHomeMeansHomeDownloads) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), ZipBuilder().Add("notes.txt", "patched\n").Bytes(), "patch-2.0.zip");
  const fs::path home = mFolder.Path() / "home";
  fs::create_directories(home / ".config");
  std::ofstream((home / ".config" / "user-dirs.dirs").string()) << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()},
                                    {"UPDATER_FOLDER_DOWNLOADS", "XDG_CONFIG_HOME=" + (home / ".config").string()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(product.WasRun());
  EXPECT_EQ(TempFolder::ReadFile((Downloads() / "notes.txt").string()), "patched\n");
  EXPECT_FALSE(fs::exists(home / "notes.txt"));
}

TEST_F(UpdaterEndToEndTest, UnusableServerEndsWithCodeOneAndNoRestart) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody());
  FakeProgram product(mFolder / "prog", 0);
  // Nothing listens on port 1; "other" is unknown to the server (404).
  for (const std::string& server : {std::string("http://127.0.0.1:1"), nginx.Url()}) {
    const ProgramRun run = RunUpdater({"--product-sku", "other", "--server", server, "--", product.Path()});
    EXPECT_EQ(run.mExitCode, 1) << server << run.mOutput << run.mErrors;
  }
  fs::remove(Www() + "/api/resources/soft/demo/windows/latest");
  std::ofstream(Www() + "/api/resources/soft/demo/windows/latest") << "{\"resources\": [";
  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()}).mExitCode, 1);
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(installer.WasRun());
}

// Addresses that cannot be parsed end the start like a server that cannot be
// used, with the cause on one line; the product is not restarted.
class UnparsableServerTest : public EndToEndFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnparsableServerTest, EndsWithCodeOneAndOneLineWithoutRestart) {
  FakeProgram product(mFolder / "prog", 0);
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", GetParam(), "--", product.Path(), "x"});
  EXPECT_EQ(run.mExitCode, 1) << run.mOutput << run.mErrors;
  EXPECT_EQ(run.mErrors.rfind("updater: the update cannot start: ", 0), 0u) << run.mErrors;
  EXPECT_EQ(std::count(run.mErrors.begin(), run.mErrors.end(), '\n'), 1) << run.mErrors;
  EXPECT_EQ(run.mErrors.back(), '\n');
  // The address is quoted escaped: nothing in it drives the terminal.
  for (const char* raw : {"\r", "\x1b", "\xC2\x9B", "\xE2\x80\xA8"})
    EXPECT_EQ(run.mErrors.find(raw), std::string::npos) << run.mErrors;
  EXPECT_EQ(run.mOutput, "");
  EXPECT_FALSE(product.WasRun());
}

INSTANTIATE_TEST_SUITE_P(Addresses, UnparsableServerTest,
                         ::testing::Values("http://127.0.0.1:port", "http://[::1", "http://127.0.0.1:1/%zz",
                                           "http://127.0.0.1:\x1b[2J\r\nupdater: forged",
                                           "http://127.0.0.1:\xC2\x9B"
                                           "1m\xE2\x80\xA8x"));

// A SKU holding '%' or '#' is asked for inside its own segment and updated
// like any other.
class ReservedCharacterSkuTest : public UpdaterEndToEndTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReservedCharacterSkuTest, IsUpdatedAndTheProductRestarted) {
  NginxServer nginx(Www());
  FakeProgram& installer = Installer({0});
  Publish(nginx.Url(), InstallerBody(), "setup.exe", {}, GetParam());
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", GetParam(), "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_TRUE(product.WasRun());
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Skus, ReservedCharacterSkuTest, ::testing::Values("a%zz", "a#b", "50%"));

TEST_F(UpdaterEndToEndTest, AffinityTravelsInItsHeader) {
  FixtureServer server;
  Installer({0});
  Publish(server.BaseUrl() + "/", InstallerBody());
  ServePublished(server);

  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--affinity", "staging"}).mExitCode, 0);
  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl()}).mExitCode, 0);
  std::vector<std::string> affinities;
  std::vector<bool> present;
  for (const auto& request : server.Requests()) {
    if (request.mTarget.find("/api/resources/") != 0) continue;
    affinities.push_back(request.Header(Morvane::Settings::kAffinityHeader));
    present.push_back(request.HasHeader(Morvane::Settings::kAffinityHeader));
  }
  // The first run asks once at the start and once after the install; the
  // second finds that release installed before, up to date, and asks once.
  EXPECT_EQ(affinities, (std::vector<std::string>{"staging", "staging", ""}));
  EXPECT_EQ(present, (std::vector<bool>{true, true, false}));
}

}  // namespace
