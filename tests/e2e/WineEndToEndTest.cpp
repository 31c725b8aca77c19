// The Windows program (updater.exe of the Windows build) as a black box under
// Wine on the virtual display, against servers on loopback: releases written
// by updater-publish, a fake installer and a fake product that are Windows
// programs recording their arguments.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "CodeSigning.h"
#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "FixtureServer.h"
#include "NginxServer.h"
#include "Screen.h"
#include "TestCertificates.h"
#include "TestSigningKey.h"
#include "TinyproxyServer.h"
#include "WindowPicture.h"
#include "WinePrefix.h"
#include "ZipBuilder.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

constexpr int kWaitSeconds = 90;

// How often `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}
const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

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

// A root the user's "Disallowed" store names is not trusted, even in "ROOT";
// and a root removed from "ROOT" leaves no trust behind in the prefix.
TEST_F(WineEndToEndTest, DisallowedOrRemovedRootIsNotTrusted) {
  const TestCertificates& pki = TestCertificates::Instance();
  FixtureServer server(pki.ValidCertificateFile(), pki.ServerKeyFile());
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});
  const std::string root = mFolder.WriteFile("company-root.pem", pki.CaPem());

  Trust(root);
  mWine.TrustRoot(root, true, "Disallowed");
  const ProgramRun distrusted = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product));
  mWine.TrustRoot(root, false, "Disallowed");
  EXPECT_FALSE(mWine.StoreHas(root, "Disallowed"));
  EXPECT_EQ(distrusted.mExitCode, 1) << distrusted.mOutput << distrusted.mErrors;
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(installer.WasRun());

  // The same root, no longer disallowed: trusted (so the refusal above was the store's doing).
  const ProgramRun trusted = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product));
  EXPECT_EQ(trusted.mExitCode, 0) << trusted.mOutput << trusted.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});

  // Removed from "ROOT": gone for programs started afterwards, and refused again.
  mWine.TrustRoot(root, false);
  mTrustedRoot.reset();
  EXPECT_FALSE(mWine.StoreHas(root));
  const ProgramRun removed = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product));
  EXPECT_EQ(removed.mExitCode, 1) << removed.mOutput << removed.mErrors;
  EXPECT_EQ(installer.Runs().size(), 1u);
}

// The TLS library reads no configuration and no CA file or folder from the
// paths compiled into it (folders of the build machine, which on Windows any
// user may create at the root of a drive), nor from the environment's
// OPENSSL_CONF, SSL_CERT_FILE and SSL_CERT_DIR: Wine's file trace lists every
// file the program opens during a whole update over TLS.
TEST_F(WineEndToEndTest, OpensNoTlsConfigurationOrCertificateFileOfItsOwn) {
  const TestCertificates& pki = TestCertificates::Instance();
  FixtureServer server(pki.ValidCertificateFile(), pki.ServerKeyFile());
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});
  Trust(mFolder.WriteFile("company-root.pem", pki.CaPem()));
  // Planted where the library would look when asked by the environment.
  const std::string config = mFolder.WriteFile("planted-openssl.cnf", "openssl_conf = planted\n[planted]\n");
  const std::string caFile = mFolder.WriteFile("planted-ca.pem", pki.CaPem());
  fs::create_directories(mFolder.Path() / "planted-certs");

  const ProgramRun run =
      mWine.Run(Updater(), UpdateArguments(server.BaseUrl(), product),
                {"HOME=" + (mFolder.Path() / "home").string(), "WINEDEBUG=+file",
                 "OPENSSL_CONF=" + WinePrefix::WindowsPath(config), "SSL_CERT_FILE=" + WinePrefix::WindowsPath(caFile),
                 "SSL_CERT_DIR=" + WinePrefix::WindowsPath((mFolder.Path() / "planted-certs").string())});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  // The trace is on: the installer's opening is in it.
  ASSERT_NE(run.mErrors.find("trace:file:"), std::string::npos);
  ASSERT_NE(run.mErrors.find("setup.exe"), std::string::npos);
  std::istringstream trace(run.mErrors);
  std::vector<std::string> opened;
  for (std::string line; std::getline(trace, line);) {
    for (const char* name : {"planted", "openssl.cnf", "cert.pem", "\\\\certs", "/certs", "engines-3", "ossl-modules"})
      if (line.find(name) != std::string::npos) opened.push_back(line);
  }
  EXPECT_TRUE(opened.empty()) << opened.size() << " lines, the first: " << opened.front();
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

// --- Installers as vendors build them, built here with nsis and wixl ---

// Runs a build tool to its end; its output explains a failure.
void RunTool(const std::string& tool, const std::vector<std::string>& arguments) {
  const ProgramRun run = RunProgram(tool, arguments, {});
  ASSERT_EQ(run.mExitCode, 0) << tool << ": " << run.mOutput << run.mErrors;
}

class WineInstallerTest : public WineEndToEndTest {
 protected:
  // Names unique to this run: the shared prefix keeps what earlier runs installed.
  WineInstallerTest() : mToken(mFolder.Path().filename().string()), mKey("HKCU\\Software\\Morvane Tests\\" + mToken) {}
  ~WineInstallerTest() override { mWine.DeleteRegistryKey(mKey); }

  // A 64-bit NSIS installer built from `sections` (NSIS script), with
  // NSIS's defaults for everything else (its manifest asks for
  // administrator rights unless `executionLevel` says otherwise).
  std::string BuildNsisInstaller(const std::string& sections, const std::string& executionLevel = "") const {
    std::string script = "Unicode true\nTarget amd64-unicode\nName \"Morvane Nsis Demo\"\nOutFile \"" +
                         (mFolder / "build/setup.exe") + "\"\n";
    if (!executionLevel.empty()) script += "RequestExecutionLevel " + executionLevel + "\n";
    script += "InstallDir \"$LOCALAPPDATA\\Morvane Nsis Demo " + mToken + "\"\n" + sections;
    RunTool(MAKENSIS_EXECUTABLE, {"-V2", mFolder.WriteFile("build/setup.nsi", script)});
    return TempFolder::ReadFile(mFolder / "build/setup.exe");
  }

  const std::string mToken;
  const std::string mKey;
};

// What a stock NSIS script installs: a file below the user's local
// application data and its version in HKCU.
std::string NsisInstallSection(const std::string& key) {
  return "Section\n"
         "  SetOutPath \"$INSTDIR\"\n"
         "  FileOpen $0 \"$INSTDIR\\installed.txt\" w\n"
         "  FileWrite $0 \"2.0\"\n"
         "  FileClose $0\n"
         "  WriteRegStr HKCU \"" +
         key.substr(5) +
         "\" \"Version\" \"2.0\"\n"
         "  WriteRegStr HKCU \"" +
         key.substr(5) +
         "\" \"InstallDir\" \"$INSTDIR\"\n"
         "SectionEnd\n";
}

// A stock NSIS installer is silent only with its own "/S": published with
// it, the update installs without a window and the product restarts.
TEST_F(WineInstallerTest, NsisInstallerPublishedWithItsSwitchInstallsSilently) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), BuildNsisInstaller(NsisInstallSection(mKey)), "setup.exe", {"--installer-arguments", "/S"});
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product, {"--after"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mWine.RegistryValue(mKey, "Version"), std::optional<std::string>("2.0"));
  const std::optional<std::string> folder = mWine.RegistryValue(mKey, "InstallDir");
  ASSERT_TRUE(folder.has_value());
  const std::string local = "\\AppData\\Local\\Morvane Nsis Demo " + mToken;
  EXPECT_EQ(folder->substr(folder->size() - std::min(folder->size(), local.size())), local) << *folder;
  EXPECT_EQ(TempFolder::ReadFile(mWine.UnixPath(*folder + "\\installed.txt")), "2.0");
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"--after"}}));
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{});
}

// An installer whose manifest asks for administrator rights (Wine enforces
// none: the start itself is covered through the platform seam) runs, and
// its exit code decides: 5 on the silent run, then 0 on the interactive one.
TEST_F(WineInstallerTest, InstallerRequiringAdministratorRightsRunsAndItsExitCodeIsTaken) {
  NginxServer nginx(Www());
  const std::string marker = WinePrefix::WindowsPath(mFolder / "first-run-done");
  const std::string sections =
      "SilentInstall silent\n"
      "Section\n"
      "  IfFileExists \"" +
      marker +
      "\" second\n"
      "  FileOpen $0 \"" +
      marker +
      "\" w\n"
      "  FileClose $0\n"
      "  SetErrorLevel 5\n"
      "  Goto done\n"
      "  second:\n"
      "  WriteRegStr HKCU \"" +
      mKey.substr(5) +
      "\" \"Version\" \"2.0\"\n"
      "  done:\n"
      "SectionEnd\n";
  const std::string installer = BuildNsisInstaller(sections, "admin");
  ASSERT_NE(installer.find("requireAdministrator"), std::string::npos) << "the manifest asks for no rights";
  Publish(nginx.Url(), installer, "setup.exe", {"--installer-arguments", "/S"});
  const FakeProgram product = Fake("prog", {0});
  const std::string log = mFolder / "updater.log";

  const ProgramRun run = mWine.Run(Updater(), UpdateArguments(nginx.Url(), product),
                                   {"HOME=" + (mFolder.Path() / "home").string(),
                                    "UPDATER_LOG=file:" + WinePrefix::WindowsPath(log), "UPDATER_LOG_LEVEL=notice"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  const std::string lines = TempFolder::ReadFile(log);
  EXPECT_NE(lines.find("exited with code 5"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Install firstly failed with silent install then succeed"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Install of product 'soft/demo' succeeded"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("Failed to check file existence"), std::string::npos) << lines;
  EXPECT_EQ(mWine.RegistryValue(mKey, "Version"), std::optional<std::string>("2.0"));
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
}

// The checked installer never runs in Downloads, where a DLL planted beside
// it would be loaded first: it runs as a copy alone in a new folder of its
// own, which is gone afterwards. The installer records its own path and its
// folder's listing. Wine too loads a "version.dll" from the program's folder:
// the broken one planted in Downloads keeps an installer started there from
// starting at all (status 0xC0000135).
TEST_F(WineInstallerTest, InstallerRunsAloneInAPrivateFolderThatIsGoneAfterwards) {
  NginxServer nginx(Www());
  mFolder.WriteFile("home/Downloads/version.dll", "planted");
  const std::string record = mFolder / "installer-record.txt";
  const std::string sections =
      "SilentInstall silent\n"
      "Section\n"
      "  FileOpen $0 \"" +
      WinePrefix::WindowsPath(record) +
      "\" w\n"
      "  FileWrite $0 \"$EXEPATH$\\r$\\n\"\n"
      "  FindFirst $1 $2 \"$EXEDIR\\*\"\n"
      "  next:\n"
      "  StrCmp $2 \"\" done\n"
      "  StrCmp $2 \".\" skip\n"
      "  StrCmp $2 \"..\" skip\n"
      "  FileWrite $0 \"$2$\\r$\\n\"\n"
      "  skip:\n"
      "  FindNext $1 $2\n"
      "  Goto next\n"
      "  done:\n"
      "  FindClose $1\n"
      "  FileClose $0\n"
      "SectionEnd\n";
  Publish(nginx.Url(), BuildNsisInstaller(sections, "user"), "setup.exe", {"--installer-arguments", "/S"});
  const FakeProgram product = Fake("prog", {0});
  const std::string log = mFolder / "updater.log";

  const ProgramRun run = mWine.Run(Updater(), UpdateArguments(nginx.Url(), product),
                                   {"HOME=" + (mFolder.Path() / "home").string(),
                                    "UPDATER_LOG=file:" + WinePrefix::WindowsPath(log), "UPDATER_LOG_LEVEL=notice"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  std::istringstream lines(TempFolder::ReadFile(record));
  std::string path;
  ASSERT_TRUE(std::getline(lines, path)) << "the installer never ran; the updater's log:\n"
                                         << TempFolder::ReadFile(log);
  if (!path.empty() && path.back() == '\r') path.pop_back();
  std::vector<std::string> listing;
  for (std::string line; std::getline(lines, line);) listing.push_back(line.substr(0, line.find('\r')));
  const size_t separator = path.rfind('\\');
  ASSERT_NE(separator, std::string::npos) << path;
  const std::string folder = path.substr(0, separator);
  EXPECT_EQ(path.substr(separator + 1), "setup.exe");
  EXPECT_NE(ToLower(folder), ToLower(WinePrefix::WindowsPath(Downloads().string()))) << path;
  EXPECT_EQ(listing, std::vector<std::string>{"setup.exe"}) << path;
  EXPECT_FALSE(fs::exists(mWine.UnixPath(folder))) << folder;
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{"version.dll"});
}

// A Windows Installer package goes through the system's msiexec: its file
// lands in Program Files, its registry value is written, the product restarts
// and the package and its confirm file leave the Downloads folder.
TEST_F(WineInstallerTest, MsiPackageIsInstalledThroughWindowsInstaller) {
  const std::string machineKey = "HKLM\\Software\\Morvane Tests\\" + mToken;
  mFolder.WriteFile("build/installed.txt", "2.0");
  const std::string source =
      R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Morvane Msi Demo )" +
      mToken + R"(" Language="1033" Version="2.0.0" Manufacturer="Morvane Tests"
           UpgradeCode="6A3C1E0B-52D4-4F4B-9C1A-2B7E5D9F0A11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="demo.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Morvane Msi Demo )" +
      mToken + R"(">
          <Component Id="MainFile" Guid="*" Win64="yes">
            <File Id="installed" Name="installed.txt" Source="installed.txt" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="Software\Morvane Tests\)" +
      mToken + R"(" Name="Version" Type="string" Value="2.0"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="MainFile"/></Feature>
  </Product>
</Wix>
)";
  const std::string package = mFolder / "build/demo.msi";
  RunTool(WIXL_EXECUTABLE, {"-a", "x64", "-o", package, mFolder.WriteFile("build/demo.wxs", source)});
  NginxServer nginx(Www());
  Publish(nginx.Url(), TempFolder::ReadFile(package), "Demo-2.0.msi");
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(nginx.Url(), product, {"--after"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mWine.RegistryValue(machineKey, "Version"), std::optional<std::string>("2.0"));
  EXPECT_EQ(TempFolder::ReadFile(mWine.UnixPath("C:\\Program Files\\Morvane Msi Demo " + mToken + "\\installed.txt")),
            "2.0");
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"--after"}}));
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{});
  mWine.DeleteRegistryKey(machineKey);
}

// --- The publisher's code signature (updater-test-pin.exe: a pin built in) ---

class WinePublisherPinTest : public WineEndToEndTest {
 protected:
  static std::string PinnedUpdater() { return std::string(WINDOWS_BIN_DIR) + "/updater-test-pin.exe"; }

  // `program` signed by osslsigncode with the certificate and key in `files` (".crt", ".key").
  std::string Signed(const std::string& program, const std::string& files) const {
    const std::string output = mFolder / ("signed-" + std::to_string(mSigned++) + ".exe");
    CodeSigning::RunOsslsigncode(
        {"sign", "-certs", files + ".crt", "-key", files + ".key", "-in", program, "-out", output});
    return TempFolder::ReadFile(output);
  }

  // Runs the pinned updater to its end (a window that shows "Install failed."
  // is photographed as `picture` and closed with "Quit"); its log goes to `log`.
  ProgramRun RunPinnedUpdater(const std::vector<std::string>& arguments, const std::string& log,
                              const std::string& picture = std::string()) const {
    const std::vector<std::string> environment = {"HOME=" + (mFolder.Path() / "home").string(),
                                                  "UPDATER_LOG=file:" + WinePrefix::WindowsPath(log),
                                                  "UPDATER_LOG_LEVEL=notice"};
    if (picture.empty()) return mWine.Run(PinnedUpdater(), arguments, environment);
    const auto updater = mWine.Start(PinnedUpdater(), arguments, environment);
    std::string window;
    Picture shown;
    WaitUntil(
        [&] {
          window = FindWindow("Auto Update");
          shown = window.empty() ? Picture() : CaptureWindow(window, ArtefactPath(picture));
          return ShowsInstallFailed(shown);
        },
        kWaitSeconds);
    EXPECT_TRUE(ShowsInstallFailed(shown)) << picture;
    // The cause is drawn below the status line.
    EXPECT_GT(Dark(shown, WindowLayout(shown).StatusLine()), 50) << picture;
    if (!window.empty()) Click(window, WindowLayout(shown).QuitButton());
    ProgramRun run = updater->Finish(kWaitSeconds);
    mWine.WaitUntilIdle();
    return run;
  }

  static std::string Publisher() { return CODE_SIGNING_FILES; }

  mutable int mSigned = 0;
};

TEST_F(WinePublisherPinTest, InstallerSignedByThePinnedKeyInstalls) {
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {0});
  Publish(nginx.Url(), Signed(installer.Path(), Publisher()));
  const FakeProgram product = Fake("prog", {0});
  const std::string log = mFolder / "updater.log";

  const ProgramRun run = RunPinnedUpdater(UpdateArguments(nginx.Url(), product), log);

  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent}) << TempFolder::ReadFile(log);
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(TempFolder::ReadFile(log).find("not signed by the publisher"), std::string::npos);
}

struct RefusedCase {
  const char* name;
  const char* picture;
  const char* found;  // in the log line
};

class WineRefusedSignerTest : public WinePublisherPinTest, public ::testing::WithParamInterface<RefusedCase> {};

// Signed by another key (with the publisher's certificate carried along), or
// by the publisher and then changed by one byte and published with the
// changed file's digests: nothing runs, "Install failed." with its cause.
TEST_P(WineRefusedSignerTest, NeverRunsAndShowsInstallFailed) {
  const RefusedCase& c = GetParam();
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {0});
  std::string body;
  if (std::string(c.name) == "OtherSigner") {
    const CodeSigning other;
    const std::string output = mFolder / "other.exe";
    CodeSigning::RunOsslsigncode({"sign", "-certs", other.CertificateFile(CodeSigning::Signer::Other), "-key",
                                  other.KeyFile(CodeSigning::Signer::Other), "-ac", Publisher() + ".crt", "-in",
                                  installer.Path(), "-out", output});
    body = TempFolder::ReadFile(output);
  } else {
    body = Signed(installer.Path(), Publisher());
    // In the DOS stub's message: covered by the signature, never executed.
    body[0x50] = static_cast<char>(body[0x50] ^ 0x01);
  }
  Publish(nginx.Url(), body);
  const FakeProgram product = Fake("prog", {0});
  const std::string log = mFolder / "updater.log";

  const ProgramRun run = RunPinnedUpdater(UpdateArguments(nginx.Url(), product), log, c.picture);

  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_FALSE(product.WasRun());
  const std::string lines = TempFolder::ReadFile(log);
  EXPECT_NE(lines.find("is not signed by the publisher: "), std::string::npos) << lines;
  EXPECT_NE(lines.find(c.found), std::string::npos) << lines;
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, WineRefusedSignerTest,
                         ::testing::Values(RefusedCase{"OtherSigner", "wine-other-signer.png", "not a publisher key"},
                                           RefusedCase{"ChangedAfterSigning", "wine-changed-after-signing.png",
                                                       "signature"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --- Key sets (updater-test-root.exe: a root key built in) ---

class WineKeySetTest : public WineEndToEndTest {
 protected:
  WineKeySetTest() {
    fs::create_directories(mFolder / "keys");
    mA.WritePrivateKey(mFolder / "keys/a.pem");
    ForgetKeySet();
  }
  ~WineKeySetTest() override { ForgetKeySet(); }

  // The prefix is shared: no key set trusted by an earlier run stays.
  void ForgetKeySet() const {
    const std::optional<std::string> local = mWine.RegistryValue(
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Local AppData");
    if (!local) return;
    boost::system::error_code ignored;
    fs::remove(mWine.UnixPath(*local + "\\Morvane\\Updater\\keyset"), ignored);
  }

  static ProgramRun RunPublisher(const std::vector<std::string>& arguments) {
    const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE, arguments, {});
    EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
    return run;
  }
  // The next key set, signed by the built-in root key, listing `releaseKey`.
  void PublishKeySet(const std::string& releaseKey, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> arguments = {"--keyset",    "--output",         Www(),     "--sign-with",
                                          ROOT_KEY_FILE, "--release-public", releaseKey};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunPublisher(arguments);
  }
  // Release `version` of "demo" signed with key A; its installer records its runs.
  FakeProgram PublishRelease(const std::string& baseUrl, const std::string& version) const {
    const FakeProgram installer = Fake("installer-" + version, {0});
    RunPublisher({"--output", Www(), "--sku", "demo", "--version", version, "--installer",
                  mFolder.WriteFile("release/" + version + "/setup.exe", TempFolder::ReadFile(installer.Path())),
                  "--base-url", baseUrl, "--signing-key", mFolder / "keys/a.pem"});
    return installer;
  }
  ProgramRun RunRootUpdater(const FakeProgram& product, const std::string& server) const {
    return mWine.Run(std::string(WINDOWS_BIN_DIR) + "/updater-test-root.exe", UpdateArguments(server, product),
                     {"HOME=" + (mFolder.Path() / "home").string(),
                      "UPDATER_LOG=file:" + WinePrefix::WindowsPath(Log()), "UPDATER_LOG_LEVEL=notice"});
  }
  std::string Log() const { return mFolder / "updater.log"; }

  TestSigningKey mA, mB;
};

// Key set 1, signed by the built-in root key, lists key A: a release signed
// by A installs. Key set 2 lists B alone: A is revoked, and a release it
// signs is refused; the product restarts without automatic updates.
TEST_F(WineKeySetTest, ListedKeyInstallsAndARevokedKeysReleaseIsRefused) {
  NginxServer nginx(Www());
  const std::string root = RunPublisher({"--print-public-key", ROOT_KEY_FILE}).mOutput;
  ASSERT_NO_FATAL_FAILURE(PublishKeySet(mA.PublicKey(), {"--root-public", root.substr(0, root.find('\n'))}));
  const FakeProgram first = PublishRelease(nginx.Url(), "2.0");
  const FakeProgram product = Fake("prog", {0});
  ProgramRun run = RunRootUpdater(product, nginx.Url());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(first.Runs(), std::vector<std::vector<std::string>>{kSilent}) << TempFolder::ReadFile(Log());
  EXPECT_EQ(product.Runs(), std::vector<std::vector<std::string>>{{}});

  ASSERT_NO_FATAL_FAILURE(PublishKeySet(mB.PublicKey()));
  const FakeProgram revoked = PublishRelease(nginx.Url(), "3.0");
  const FakeProgram refusedProduct = Fake("prog-after", {0});
  run = RunRootUpdater(refusedProduct, nginx.Url());
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(revoked.WasRun());
  EXPECT_EQ(refusedProduct.Runs(), std::vector<std::vector<std::string>>{{"--disable-auto-update"}});
  const std::string lines = TempFolder::ReadFile(Log());
  for (const char* line : {"Key set 1 trusted", "Key set 2 trusted", "Release 3.0 of demo refused"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
}

}  // namespace

namespace {

class WinePrefetchTest : public WineEndToEndTest {
 protected:
  std::vector<std::string> Prefetch(const FixtureServer& server) const {
    return {"--prefetch", "--no-delay", "--product-sku", "demo", "--server", server.BaseUrl()};
  }
  static size_t InstallerRequests(const FixtureServer& server) {
    size_t count = 0;
    for (const auto& request : server.Requests()) count += request.mTarget == "/files/demo/2.0/setup.exe";
    return count;
  }
  uintmax_t DownloadedBytes() const {
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(Downloads() / "setup.exe", error);
    return error ? 0 : size;
  }
};

// updater.exe fetches in the background, then its exit-time run only installs.
TEST_F(WinePrefetchTest, PrefetchThenExitRunInstallsWithoutFetchingAgain) {
  FixtureServer server;
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});

  const ProgramRun prefetch = RunWindowsUpdater(Prefetch(server));
  EXPECT_EQ(prefetch.mExitCode, 0) << prefetch.mOutput << prefetch.mErrors;
  EXPECT_FALSE(installer.WasRun());
  EXPECT_EQ(Entries(Downloads()), (std::set<std::string>{"setup.exe", "setup.exe.confirm"}));

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product, {"x"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}}));
  EXPECT_EQ(InstallerRequests(server), 1u);
  EXPECT_EQ(Entries(Downloads()), std::set<std::string>{});
}

// A resources server answering 503 with Retry-After is asked once by
// updater.exe's exit-time run, which restarts the product as it was and says
// a person waits; the prefetch after it asks nothing.
TEST_F(WinePrefetchTest, BusyServerIsAskedOnceAndThenLeftAlone) {
  FixtureServer server;
  FixtureResponse busy;
  busy.mStatus = 503;
  busy.mHeaders = {{"Retry-After", "3600"}};
  server.Serve("/api/resources/soft/demo/windows/latest", busy);
  const FakeProgram product = Fake("prog", {0});
  // The pause is the prefix's, shared by the suite: it goes with the test,
  // so that a later test given the same port is not held back by it.
  const std::string prefix = mWine.Environment().front().substr(std::string("WINEPREFIX=").size());
  struct PauseRemover {
    ~PauseRemover() {
      boost::system::error_code error;
      for (fs::directory_iterator user(fs::path(mPrefix) / "drive_c" / "users", error), end; !error && user != end;
           user.increment(error))
        fs::remove(user->path() / "AppData" / "Local" / "Morvane" / "Updater" / "not-before", error);
    }
    std::string mPrefix;
  } remover{prefix};

  const ProgramRun run = RunWindowsUpdater(UpdateArguments(server.BaseUrl(), product, {"x"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Update-Interactivity"), "fg");

  const ProgramRun prefetch = RunWindowsUpdater(Prefetch(server));
  EXPECT_EQ(prefetch.mExitCode, 0) << prefetch.mOutput << prefetch.mErrors;
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The per-product mutex of the session: the exit-time run stops a running
// prefetch, which ends by itself, and resumes its download.
TEST_F(WinePrefetchTest, ExitRunStopsARunningPrefetchAndResumesItsDownload) {
  FixtureServer server;
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  FixtureResponse held = PublishedAnswer("files/demo/2.0/setup.exe");
  ASSERT_GT(held.mBody.size(), 1500000u) << "the fake program is too small to hold its transfer half-way";
  held.mStallAfter = 1200000;
  server.ServeOnce("/files/demo/2.0/setup.exe", held);
  ServePublished(server);
  const FakeProgram product = Fake("prog", {0});

  const auto prefetch = StartWindowsUpdater(Prefetch(server));
  // The deadline only ends a hung test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (DownloadedBytes() < 262144 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(DownloadedBytes(), 262144u);
  // Waiting for the whole prefix (RunWindowsUpdater) would wait for the
  // prefetch too: each run is waited for alone, the prefix at the end.
  // A second prefetch of the product ends at once.
  const ProgramRun second = StartWindowsUpdater(Prefetch(server))->Finish();
  EXPECT_EQ(second.mExitCode, 0) << second.mErrors;
  EXPECT_EQ(InstallerRequests(server), 1u);

  const ProgramRun run = StartWindowsUpdater(UpdateArguments(server.BaseUrl(), product, {"x"}))->Finish();
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  const ProgramRun stopped = prefetch->Finish();
  EXPECT_EQ(stopped.mExitCode, 0) << stopped.mErrors;
  mWine.WaitUntilIdle();  // the restarted product included
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}}));
  std::vector<std::string> ranges;
  for (const auto& request : server.Requests())
    if (request.mTarget == "/files/demo/2.0/setup.exe") ranges.push_back(request.Header("Range"));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u) << ranges[1];
  EXPECT_NE(ranges[1], "bytes=0-");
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

// The administrator's policy key of updater.exe below HKLM and HKCU, removed
// after each test with the user's proxy script.
class WinePolicyTest : public WineEndToEndTest {
 protected:
  static constexpr const char* kPolicyKey = "\\SOFTWARE\\Policies\\Morvane\\Updater";
  ~WinePolicyTest() override {
    mWine.DeleteRegistryKey(std::string("HKLM") + kPolicyKey);
    mWine.DeleteRegistryKey(std::string("HKCU") + kPolicyKey);
    mWine.SetUserProxyScript("");
  }
  void SetPolicy(const std::string& root, const std::string& name, const std::string& type,
                 const std::string& data) const {
    mWine.SetRegistryValue(root + kPolicyKey, name, type, data);
  }
  std::vector<std::string> Prefetch(const std::string& server) const {
    return {"--prefetch", "--no-delay", "--product-sku", "demo", "--server", server};
  }
  std::string Log() const { return mFolder / "updater.log"; }
  ProgramRun RunLogged(const std::vector<std::string>& arguments) const {
    return mWine.Run(Updater(), arguments,
                     {"HOME=" + (mFolder.Path() / "home").string(),
                      "UPDATER_LOG=file:" + WinePrefix::WindowsPath(Log()), "UPDATER_LOG_LEVEL=info"});
  }
};

// Nothing listens on port 1 of loopback.
const char* const kDeadServer = "http://127.0.0.1:1";

// The machine's ServerUrl decides over the user's and over --server; a value
// of the wrong type is left out with a warning.
TEST_F(WinePolicyTest, MachineServerOverTheUsersAndTheCommandLines) {
  NginxServer nginx(Www());
  const FakeProgram installer = Fake("installer", {0});
  Publish(nginx.Url(), TempFolder::ReadFile(installer.Path()));
  const FakeProgram product = Fake("prog", {0});
  SetPolicy("HKLM", "ServerUrl", "REG_SZ", nginx.Url());
  SetPolicy("HKCU", "ServerUrl", "REG_SZ", kDeadServer);
  SetPolicy("HKLM", "UpdateDefault", "REG_DWORD", "1");
  SetPolicy("HKCU", "TargetVersionPrefix", "REG_DWORD", "2");

  const ProgramRun run = mWine.Run(Updater(), UpdateArguments(kDeadServer, product, {"x"}),
                                   {"HOME=" + (mFolder.Path() / "home").string(),
                                    "UPDATER_LOG=file:" + WinePrefix::WindowsPath(Log()), "UPDATER_LOG_LEVEL=notice"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}}));
  const std::string log = TempFolder::ReadFile(Log());
  EXPECT_NE(log.find("Resources server " + nginx.Url() + " set by policy ServerUrl=" + nginx.Url()), std::string::npos)
      << log;
  EXPECT_NE(log.find("Policy value TargetVersionPrefix ignored: not a string"), std::string::npos) << log;
}

// Updates turned off by the machine: nothing is asked of the server, no
// window, and the product restarts as it was, by the exit-time run and by the
// prefetch. A target version prefix the release is outside holds it back.
TEST_F(WinePolicyTest, TurnedOffOrHeldBackTheProductRestartsAsItWas) {
  FixtureServer server;
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()));
  server.Serve("/api/resources/soft/demo/windows/latest", PublishedAnswer("api/resources/soft/demo/windows/latest"));
  server.Serve("/files/demo/2.0/setup.exe", PublishedAnswer("files/demo/2.0/setup.exe"));
  const FakeProgram product = Fake("prog", {0});

  SetPolicy("HKLM", "UpdateDefault", "REG_DWORD", "0");
  ProgramRun run = RunLogged(UpdateArguments(server.BaseUrl(), product, {"x"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  run = RunLogged(Prefetch(server.BaseUrl()));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}}));
  std::string log = TempFolder::ReadFile(Log());
  EXPECT_EQ(Count(log, "Updates of demo are turned off by policy UpdateDefault=0"), 2u) << log;

  SetPolicy("HKLM", "UpdateDefault", "REG_DWORD", "1");
  SetPolicy("HKLM", "TargetVersionPrefix", "REG_SZ", "1.9");
  run = RunLogged(UpdateArguments(server.BaseUrl(), product, {"x"}));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(installer.Runs().empty());
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}, {"x"}}));
  for (const auto& request : server.Requests()) EXPECT_EQ(request.mTarget.rfind("/files/", 0), std::string::npos);
  log = TempFolder::ReadFile(Log());
  EXPECT_EQ(Count(log, "Release 2.0 of demo held back by policy TargetVersionPrefix=1.9"), 1u) << log;
}

// A configuration script (the policy's, then the user's) served on loopback
// sends the update host through a real proxy and another host direct.
class WineProxyScriptTest : public WinePolicyTest {
 protected:
  WineProxyScriptTest() {
    FixtureResponse script;
    script.mHeaders = {{"Content-Type", "application/x-ns-proxy-autoconfig"}};
    script.mBody =
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(host, \"127.0.0.1\") && isInNet(myIpAddress(), \"0.0.0.0\", \"0.0.0.0\"))\n"
        "    return \"PROXY 127.0.0.1:" +
        std::to_string(mProxy.Port()) +
        "\";\n"
        "  return \"DIRECT\";\n"
        "}\n";
    mScripts.Serve("/proxy.pac", script);
    // The installer's address names the other host.
    Publish("http://localhost:" + std::to_string(mNginx.Port()) + "/", TempFolder::ReadFile(mInstaller.Path()));
    mAnswers.Serve("/api/resources/soft/demo/windows/latest",
                   PublishedAnswer("api/resources/soft/demo/windows/latest"));
  }

  void ExpectRoutes(const ProgramRun& run) const {
    EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors << TempFolder::ReadFile(Log());
    EXPECT_EQ(Entries(Downloads()), (std::set<std::string>{"setup.exe", "setup.exe.confirm"}));
    // The script ran and its proxy carried the update host's request...
    EXPECT_EQ(mProxy.CountRequests("GET " + mAnswers.Url("/api/resources/soft/demo/windows/latest")), 1u)
        << mProxy.Log();
    EXPECT_EQ(mAnswers.Requests().size(), 1u);
    // ...while the other host was reached directly.
    EXPECT_EQ(mProxy.Log().find("localhost"), std::string::npos) << mProxy.Log();
    EXPECT_EQ(mNginx.AccessLog(1).size(), 1u);
  }

  TinyproxyServer mProxy;
  FixtureServer mScripts;
  FixtureServer mAnswers;
  NginxServer mNginx{Www()};
  const FakeProgram mInstaller = Fake("installer", {0});
};

TEST_F(WineProxyScriptTest, PolicyScriptChoosesTheProxyOfEachHost) {
  SetPolicy("HKLM", "ProxyMode", "REG_SZ", "pac");
  SetPolicy("HKLM", "ProxyPacUrl", "REG_SZ", mScripts.Url("/proxy.pac"));
  ExpectRoutes(RunLogged(Prefetch(mAnswers.BaseUrl())));
}

TEST_F(WineProxyScriptTest, UsersScriptChoosesTheProxyOfEachHost) {
  mWine.SetUserProxyScript(mScripts.Url("/proxy.pac"));
  ExpectRoutes(RunLogged(Prefetch(mAnswers.BaseUrl())));
}

// The policy's "direct" outranks the user's script, which is never fetched.
TEST_F(WineProxyScriptTest, PolicyDirectOverTheUsersScript) {
  mWine.SetUserProxyScript(mScripts.Url("/proxy.pac"));
  SetPolicy("HKLM", "ProxyMode", "REG_SZ", "direct");
  const ProgramRun run = RunLogged(Prefetch(mAnswers.BaseUrl()));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(mScripts.Requests().empty());
  EXPECT_EQ(mProxy.Log().find("GET "), std::string::npos) << mProxy.Log();
}

// A script that cannot be fetched: the fixed settings (none here), then
// direct, with one warning for the whole run.
TEST_F(WineProxyScriptTest, ScriptThatCannotBeFetchedFallsBackWithOneWarning) {
  SetPolicy("HKLM", "ProxyMode", "REG_SZ", "pac");
  SetPolicy("HKLM", "ProxyPacUrl", "REG_SZ", std::string(kDeadServer) + "/proxy.pac");
  const ProgramRun run = RunLogged(Prefetch(mAnswers.BaseUrl()));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  const std::string log = TempFolder::ReadFile(Log());
  size_t warnings = 0;
  for (size_t at = log.find("Proxy configuration script"); at != std::string::npos;
       at = log.find("Proxy configuration script", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_EQ(mProxy.Log().find("GET "), std::string::npos) << mProxy.Log();
}

// A staged rollout under Windows: the installation id kept in the user's
// local application data decides. Outside the 50 % nothing is fetched and the
// product restarts as it was; inside, the release installs.
TEST_F(WineEndToEndTest, RolloutReachesOnlyTheInstallationInsideItsShare) {
  FixtureServer server;
  const FakeProgram installer = Fake("installer", {0});
  Publish(server.BaseUrl() + "/", TempFolder::ReadFile(installer.Path()), "setup.exe", {"--rollout-percent", "50"});
  ServePublished(server);
  const std::optional<std::string> local = mWine.RegistryValue(
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Local AppData");
  ASSERT_TRUE(local.has_value());
  const fs::path idFile = fs::path(mWine.UnixPath(*local)) / "Morvane" / "Updater" / "install-id";
  fs::create_directories(idFile.parent_path());
  const FakeProgram product = Fake("prog", {0});
  const std::string log = mFolder / "updater.log";
  // printf '%s\n%s\n%s' ID demo 2.0 | sha256sum, the first 16 hexadecimal
  // digits modulo 10000: 5559 for the first id, 3039 for the second.
  for (const char* id : {"0123456789abcdef0123456789abcdef", "ffffffffffffffffffffffffffffffff"}) {
    std::ofstream(idFile.string(), std::ios::binary | std::ios::trunc) << id << "\n";
    const ProgramRun run = mWine.Run(Updater(), UpdateArguments(server.BaseUrl(), product, {"x"}),
                                     {"HOME=" + (mFolder.Path() / "home").string(),
                                      "UPDATER_LOG=file:" + WinePrefix::WindowsPath(log), "UPDATER_LOG_LEVEL=notice"});
    EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  }
  fs::remove(idFile);
  const std::string text = TempFolder::ReadFile(log);
  EXPECT_EQ(Count(text, "Release 2.0 of demo not yet offered to this installation (rollout 50 %)"), 1u) << text;
  EXPECT_EQ(Count(text, "replaced by a new id"), 0u) << text;
  EXPECT_EQ(installer.Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.Runs(), (std::vector<std::vector<std::string>>{{"x"}, {"x"}}));
  size_t files = 0;
  for (const auto& request : server.Requests()) files += request.mTarget.rfind("/files/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

}  // namespace
