// The administrator's policy file as the built updater reads it at every run:
// its server over the command line's, and a file that someone other than
// root could have written left aside.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include "EndToEndFixture.h"
#include "FakeProgram.h"
#include "NginxServer.h"

namespace fs = boost::filesystem;
using namespace Morvane::Test;

namespace {

const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};
// Nothing listens there.
const char* const kDeadServer = "http://127.0.0.1:1";

class PolicyEndToEndTest : public EndToEndFixture {
 protected:
  void SetUp() override {
    // The program trusts a policy file owned by root only.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the policy file to root";
    mInstaller = std::make_unique<FakeProgram>(mFolder / "installer", std::vector<int>{0});
    Publish(mNginx.Url(), TempFolder::ReadFile(mInstaller->Path()));
  }

  // Writes the policy file with `mode` and `owner` and returns the
  // environment that makes the updater read it and log to the test's file.
  std::vector<std::string> Policy(const std::string& json, mode_t mode = 0644, uid_t owner = 0) const {
    const std::string path = (mRuntime.Path() / "policy.json").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << json;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
    return {"UPDATER_POLICY_FILE=" + path, "UPDATER_LOG=file:" + Log(), "UPDATER_LOG_LEVEL=notice"};
  }
  std::string Log() const { return (mFolder.Path() / "updater.log").string(); }
  size_t LogCount(const std::string& text) const {
    const std::string lines = TempFolder::ReadFile(Log());
    size_t count = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++count;
    return count;
  }

  NginxServer mNginx{Www()};
  std::unique_ptr<FakeProgram> mInstaller;
};

TEST_F(PolicyEndToEndTest, PolicyServerIsUsedOverTheCommandLine) {
  FakeProgram product(mFolder / "product", 0);
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", kDeadServer, "--", product.Path(), "a b"},
                                    Policy(R"({"ServerUrl": ")" + mNginx.Url() + R"("})"));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(product.RecordedArguments(), std::vector<std::string>{"a b"});
  EXPECT_EQ(LogCount("set by policy ServerUrl=" + mNginx.Url()), 1u) << TempFolder::ReadFile(Log());
}

TEST_F(PolicyEndToEndTest, PrefetchTakesThePolicyServerWhereTheCommandLineNamesNone) {
  const ProgramRun run = RunUpdater({"--prefetch", "--no-delay", "--product-sku", "demo"},
                                    Policy(R"({"ServerUrl": ")" + mNginx.Url() + R"(", "UpdateDefault": 1})"));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(fs::exists(Downloads() / "setup.exe.confirm"));
  EXPECT_FALSE(mInstaller->WasRun());
}

// A policy file that anyone but root could have written is ignored as a
// whole, with one warning: the command line's server is used.
struct UntrustedCase {
  const char* mName;
  mode_t mMode;
  uid_t mOwner;
  const char* mWhy;
};

class UntrustedPolicyTest : public PolicyEndToEndTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedPolicyTest, IsIgnoredWithOneWarning) {
  FakeProgram product(mFolder / "product", 0);
  const ProgramRun run =
      RunUpdater({"--product-sku", "demo", "--server", mNginx.Url(), "--", product.Path()},
                 Policy(R"({"ServerUrl": ")" + std::string(kDeadServer) + R"(", "UpdateDefault": 0})", GetParam().mMode,
                        GetParam().mOwner));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(LogCount("| warning | Policy "), 1u) << TempFolder::ReadFile(Log());
  EXPECT_EQ(LogCount(GetParam().mWhy), 1u) << TempFolder::ReadFile(Log());
}

INSTANTIATE_TEST_SUITE_P(Files, UntrustedPolicyTest,
                         ::testing::Values(UntrustedCase{"WritableByGroup", 0664, 0, "writable by group or others"},
                                           UntrustedCase{"WritableByOthers", 0606, 0, "writable by group or others"},
                                           UntrustedCase{"OwnedByAUser", 0644, 4321, "owned by user 4321"}),
                         [](const ::testing::TestParamInfo<UntrustedCase>& info) { return info.param.mName; });

TEST_F(PolicyEndToEndTest, MalformedPolicyIsIgnoredWithOneWarning) {
  FakeProgram product(mFolder / "product", 0);
  const ProgramRun run = RunUpdater({"--product-sku", "demo", "--server", mNginx.Url(), "--", product.Path()},
                                    Policy(R"({"ServerUrl": "http://127.0.0.1:1",})"));
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_TRUE(mInstaller->WasRun());
  EXPECT_EQ(LogCount("ignored: not a JSON object"), 1u) << TempFolder::ReadFile(Log());
}

}  // namespace
