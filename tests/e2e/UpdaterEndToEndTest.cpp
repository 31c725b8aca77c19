// Whole updates: publish a release, serve it, run the updater, and look at
// what the installer and the restarted product received.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include "BlackBox.h"
#include "FakeProgram.h"
#include "FixtureServer.h"
#include "NginxServer.h"
#include "TempFolder.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

class UpdaterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(mFolder.Path() / "www");
    fs::create_directories(Downloads());
    fs::permissions(mFolder.Path(), fs::add_perms | fs::others_read | fs::others_exe);
  }

  fs::path Downloads() const { return mFolder.Path() / "home" / "Downloads"; }
  std::string Www() const { return (mFolder.Path() / "www").string(); }

  // Publishes `installerBody` as release 2.0 of "demo", served from `baseUrl`.
  void Publish(const std::string& baseUrl, const std::string& installerBody, const std::string& name = "setup.exe") {
    const std::string installer = mFolder.WriteFile("release/" + name, installerBody);
    const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE, {"--output", Www(), "--sku", "demo", "--version", "2.0",
                                                           "--installer", installer, "--base-url", baseUrl},
                                      {});
    ASSERT_EQ(run.mExitCode, 0) << run.mOutput;
  }

  ProgramRun RunUpdater(const std::vector<std::string>& arguments) {
    const std::string home = (mFolder.Path() / "home").string();
    return RunProgram(UPDATER_EXECUTABLE, arguments,
                      {"HOME=" + home, "UPDATER_FOLDER_DOWNLOADS=" + Downloads().string(),
                       "UPDATER_FOLDER_PROGRAMDATA=" + (mFolder.Path() / "programdata").string()});
  }

  // The installer: records its arguments, then exits with `code`.
  std::string InstallerBody(int code) const {
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (mFolder / "installer.args") + "'; done\nexit " +
           std::to_string(code) + "\n";
  }
  std::string InstallerArgs() const { return TempFolder::ReadFile(mFolder / "installer.args"); }

  TempFolder mFolder;
};

TEST_F(UpdaterEndToEndTest, SuccessfulUpdateInstallsSilentlyAndRestartsTheProduct) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), InstallerBody(0));
  FakeProgram product(mFolder / "My Product", 0);

  const ProgramRun run =
      RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "a b", "", "--x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput;
  EXPECT_EQ(InstallerArgs(), "/VERYSILENT\n/NORESTART\n");
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "", "--x"}));
  EXPECT_FALSE(fs::exists(Downloads() / "setup.exe"));
  EXPECT_FALSE(fs::exists(Downloads() / "setup.exe.confirm"));
}

TEST_F(UpdaterEndToEndTest, CorruptedInstallerNeverRunsAndProductRestartsWithoutAutoUpdate) {
  NginxServer nginx(Www());
  const std::string body = InstallerBody(0);
  Publish(nginx.Url(), body);
  // Same size, other bytes: only the checksum can tell.
  std::string tampered = body;
  tampered[tampered.size() - 2] = '7';
  std::ofstream(Www() + "/files/demo/2.0/setup.exe", std::ios::binary | std::ios::trunc) << tampered;
  FakeProgram product(mFolder / "prog", 0);

  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path(), "x"});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput;
  EXPECT_FALSE(fs::exists(mFolder / "installer.args"));
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"x", "--disable-auto-update"}));
}

TEST_F(UpdaterEndToEndTest, ServerErrorOnDownloadRestartsWithoutAutoUpdate) {
  NginxServer nginx(Www(), "location = /files/demo/2.0/setup.exe { return 500; }");
  Publish(nginx.Url(), InstallerBody(0));
  FakeProgram product(mFolder / "prog", 0);
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()});
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput;
  EXPECT_FALSE(fs::exists(mFolder / "installer.args"));
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"--disable-auto-update"}));
}

TEST_F(UpdaterEndToEndTest, UnusableServerEndsWithCodeOneAndNoRestart) {
  NginxServer nginx(Www());
  Publish(nginx.Url(), InstallerBody(0));
  FakeProgram product(mFolder / "prog", 0);
  // Nothing listens on port 1; "other" is unknown to the server (404).
  for (const std::string& server : {std::string("http://127.0.0.1:1"), nginx.Url()}) {
    const ProgramRun run = RunUpdater({"--product-sku", "other", "--server", server, "--", product.Path()});
    EXPECT_EQ(run.mExitCode, 1) << server << run.mOutput;
  }
  fs::remove(Www() + "/api/resources/soft/demo/windows/latest");
  std::ofstream(Www() + "/api/resources/soft/demo/windows/latest") << "{\"resources\": [";
  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", nginx.Url(), "--", product.Path()}).mExitCode, 1);
  EXPECT_FALSE(product.WasRun());
  EXPECT_FALSE(fs::exists(mFolder / "installer.args"));
}

TEST_F(UpdaterEndToEndTest, AffinityTravelsInItsHeader) {
  FixtureServer server;
  Publish(server.BaseUrl() + "/", InstallerBody(0));
  FixtureResponse description;
  description.mBody = TempFolder::ReadFile(Www() + "/api/resources/soft/demo/windows/latest");
  server.Serve("/api/resources/soft/demo/windows/latest", description);
  FixtureResponse installer;
  installer.mBody = TempFolder::ReadFile(Www() + "/files/demo/2.0/setup.exe");
  installer.mHonourRange = true;
  server.Serve("/files/demo/2.0/setup.exe", installer);

  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl(), "--affinity", "staging"}).mExitCode, 0);
  EXPECT_EQ(RunUpdater({"--product-sku", "demo", "--server", server.BaseUrl()}).mExitCode, 0);
  std::vector<std::string> affinities;
  for (const auto& request : server.Requests())
    if (request.mTarget.find("/api/resources/") == 0) affinities.push_back(request.Header(AFFINITY_HEADER));
  // Each run asks once at the start and once after the install.
  EXPECT_EQ(affinities, (std::vector<std::string>{"staging", "staging", "", ""}));
}

}  // namespace
