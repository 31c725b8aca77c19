// The updater with a signing key built in, as a black box: releases signed
// with that key install; rolled-back, spliced and unsigned answers are
// refused before anything is fetched.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "EndToEndFixture.h"
#include "FakeProgram.h"

namespace pt = boost::property_tree;
using namespace Morvane::Test;

namespace {

const std::vector<std::string> kSilent = {"/VERYSILENT", "/NORESTART"};
const std::string kAnswer = "api/resources/soft/demo/windows/latest";

class SignedUpdaterEndToEndTest : public EndToEndFixture {
 protected:
  // Publishes release `version` of `sku` with `body` as its installer,
  // signed with the key built into the updater unless `sign` is false.
  void PublishRelease(const std::string& sku, const std::string& version, const std::string& body, bool sign,
                      const std::vector<std::string>& options = {}) {
    const std::string installer = mFolder.WriteFile("release/" + sku + "-" + version + "/setup.exe", body);
    std::vector<std::string> arguments = {"--output", Www(),         "--sku",   sku,          "--version",
                                          version,    "--installer", installer, "--base-url", mServer.BaseUrl() + "/"};
    if (sign) arguments.insert(arguments.end(), {"--signing-key", SIGNING_KEY_FILE});
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE, arguments, {});
    ASSERT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  }

  // Serves the published answer for "demo" as it is now.
  void ServeAnswer() { mServer.Serve("/" + kAnswer, PublishedAnswer(kAnswer)); }
  // Serves a published file (path below the web root).
  void ServeFile(const std::string& path) { mServer.Serve("/" + path, PublishedAnswer(path)); }

  // An installer that records its runs; published from its own bytes.
  std::string InstallerBody(std::unique_ptr<FakeProgram>& installer, const std::string& name) {
    installer = std::make_unique<FakeProgram>(mFolder / name, 0);
    return TempFolder::ReadFile(installer->Path());
  }

  // Runs the updater for "demo" with `options`, restarting `product` with "a b" and "--x".
  // `settings`: the folder below the test's that holds the settings (one per installation).
  ProgramRun Update(const FakeProgram& product, const std::vector<std::string>& options,
                    const std::string& settings = "localappdata") {
    std::vector<std::string> arguments = {"--product-sku", "demo", "--server", mServer.BaseUrl()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--", product.Path(), "a b", "--x"});
    // The record of installed versions stays in the test's world, whatever the runner's settings.
    return RunUpdater(arguments, {"UPDATER_LOG=file:" + Log(), "UPDATER_LOG_LEVEL=notice",
                                  "UPDATER_FOLDER_LOCALAPPDATA=" + (mFolder / settings)});
  }
  // The updater's log file.
  std::string Log() const { return mFolder / "updater.log"; }

  // The targets the server was asked for, from request `first` on.
  std::vector<std::string> TargetsFrom(size_t first) const {
    std::vector<std::string> targets;
    const std::vector<RecordedRequest> requests = mServer.Requests();
    for (size_t i = first; i < requests.size(); ++i) targets.push_back(requests[i].mTarget);
    return targets;
  }

  FixtureServer mServer;
  // The installer of the release the last run was offered.
  std::unique_ptr<FakeProgram> mInstaller;
};

class SignedUpdateTest;

// What the last run does with the release offered.
enum class Outcome { Installs, Refused, UpToDate };

struct SignedCase {
  const char* mName;
  // Publishes and serves what the last run is offered; may run the updater before.
  std::function<void(SignedUpdateTest&)> mPrepare;
  std::vector<std::string> mOptions;
  Outcome mOutcome;
  // The start of the line that logs a refusal.
  const char* mRefusal = "";
};

void PrintTo(const SignedCase& c, std::ostream* out) { *out << c.mName; }

class SignedUpdateTest : public SignedUpdaterEndToEndTest, public ::testing::WithParamInterface<SignedCase> {
 public:
  void PublishGenuine() {
    PublishRelease("demo", "2.0", InstallerBody(mInstaller, "installer-2.0"), true);
    ServeAnswer();
    ServeFile("files/demo/2.0/setup.exe");
  }

  void PublishUnsigned() {
    PublishRelease("demo", "2.0", InstallerBody(mInstaller, "installer-2.0"), false);
    ServeAnswer();
    ServeFile("files/demo/2.0/setup.exe");
  }

  // The genuine 2.0 answer without its signature, as a server that lost the key could send it.
  void PublishWithoutSignature() {
    PublishRelease("demo", "2.0", InstallerBody(mInstaller, "installer-2.0"), true);
    EditPublishedRelease([](pt::ptree& release) {
      ASSERT_EQ(release.erase("signature"), 1u);
      ASSERT_EQ(release.erase("signatures"), 1u);
    });
    ServeAnswer();
    ServeFile("files/demo/2.0/setup.exe");
  }

  // 2.0 is installed by a first run; then the genuine, signed 1.0 is served.
  void PublishRollback() {
    std::unique_ptr<FakeProgram> installer2;
    PublishRelease("demo", "2.0", InstallerBody(installer2, "installer-2.0"), true);
    ServeAnswer();
    ServeFile("files/demo/2.0/setup.exe");
    FakeProgram first(mFolder / "first-product", 0);
    const ProgramRun run = Update(first, {"--installed-version", "1.0"});
    ASSERT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
    ASSERT_EQ(installer2->Runs(), std::vector<std::vector<std::string>>{kSilent});
    ASSERT_EQ(first.RecordedArguments(), (std::vector<std::string>{"a b", "--x"}));
    ASSERT_TRUE(boost::filesystem::exists(mFolder / "localappdata/Morvane/Updater/installed-versions"));

    PublishRelease("demo", "1.0", InstallerBody(mInstaller, "installer-1.0"), true);
    ServeAnswer();
    ServeFile("files/demo/1.0/setup.exe");
  }

  // The genuine 2.0 answer with a component of another product's release,
  // signed with the same key, added to it.
  void PublishSpliced() {
    const std::string component = mFolder.WriteFile("release/tool.exe", "foreign component");
    std::unique_ptr<FakeProgram> foreign;
    PublishRelease("other", "3.0", InstallerBody(foreign, "installer-other"), true,
                   {"--component", "tool=" + component});
    pt::ptree otherAnswer;
    pt::read_json(Www() + "/api/resources/soft/other/windows/latest", otherAnswer);
    const pt::ptree components = otherAnswer.get_child("resources").front().second.get_child("components");
    ASSERT_EQ(components.size(), 1u);
    PublishGenuine();
    EditPublishedRelease([&](pt::ptree& release) {
      pt::ptree& own = release.put_child("components", release.get_child("components", pt::ptree()));
      own.push_back(components.front());
    });
    ServeAnswer();
    ServeFile("files/other/3.0/tool.exe");
  }
};

TEST_P(SignedUpdateTest, RestartsTheProductAfterwards) {
  const SignedCase& c = GetParam();
  c.mPrepare(*this);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(mInstaller);
  FakeProgram product(mFolder / "product", 0);
  const size_t first = mServer.Requests().size();

  const ProgramRun run = Update(product, c.mOptions);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  std::vector<std::string> expectedTargets = {"/" + kAnswer};
  if (c.mOutcome == Outcome::Installs) {
    EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
    EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x"}));
    // The answer, the installer, and the answer again after the install.
    expectedTargets = {"/" + kAnswer, "/files/demo/2.0/setup.exe", "/" + kAnswer};
  } else if (c.mOutcome == Outcome::Refused) {
    EXPECT_FALSE(mInstaller->WasRun());
    EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x", "--disable-auto-update"}));
    const std::string log = TempFolder::ReadFile(Log());
    EXPECT_NE(log.find(c.mRefusal), std::string::npos) << log;
  } else {
    // Up to date: nothing to do, the product's own arguments.
    EXPECT_FALSE(mInstaller->WasRun());
    EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x"}));
  }
  EXPECT_EQ(TargetsFrom(first), expectedTargets);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, SignedUpdateTest,
    ::testing::Values(SignedCase{"SignedInstalls", &SignedUpdateTest::PublishGenuine, {}, Outcome::Installs},
                      SignedCase{"RollbackRefused",
                                 &SignedUpdateTest::PublishRollback,
                                 {},
                                 Outcome::Refused,
                                 "Release 1.0 of demo refused: older than 2.0, installed before"},
                      SignedCase{
                          "SplicedComponentRefused",
                          &SignedUpdateTest::PublishSpliced,
                          {},
                          Outcome::Refused,
                          "Release 2.0 of demo refused: its signature was made by no built-in key for this release"},
                      SignedCase{"UnsignedRefused",
                                 &SignedUpdateTest::PublishUnsigned,
                                 {},
                                 Outcome::Refused,
                                 "Release 2.0 of demo refused: installer: it has no sha256"},
                      SignedCase{"SignatureRemovedRefused",
                                 &SignedUpdateTest::PublishWithoutSignature,
                                 {},
                                 Outcome::Refused,
                                 "Release 2.0 of demo refused: it has no signature"},
                      // A refusal fails the update whatever the versions say.
                      SignedCase{"UnsignedNotNewerRefused",
                                 &SignedUpdateTest::PublishUnsigned,
                                 {"--installed-version", "2.0"},
                                 Outcome::Refused,
                                 "Release 2.0 of demo refused: installer: it has no sha256"},
                      SignedCase{"SignatureRemovedOlderRefused",
                                 &SignedUpdateTest::PublishWithoutSignature,
                                 {"--installed-version", "3.0"},
                                 Outcome::Refused,
                                 "Release 2.0 of demo refused: it has no signature"},
                      SignedCase{"SameVersionIsUpToDate",
                                 &SignedUpdateTest::PublishGenuine,
                                 {"--installed-version", "2.0"},
                                 Outcome::UpToDate}),
    [](const ::testing::TestParamInfo<SignedCase>& info) { return std::string(info.param.mName); });

// The administrator's server is trusted no more than the command line's: its
// releases need the built-in key's signature, and a rolled-back one is refused.
TEST_F(SignedUpdaterEndToEndTest, PolicyServerReleasesNeedTheirSignature) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the policy file to root";
  const std::string policy = (mRuntime.Path() / "policy.json").string();
  std::ofstream(policy) << R"({"ServerUrl": ")" << mServer.BaseUrl() << R"("})";
  ASSERT_EQ(::chmod(policy.c_str(), 0644), 0);
  // Nothing listens on port 1: only the policy's server can answer.
  const auto update = [&](const FakeProgram& product) {
    return RunUpdater({"--product-sku", "demo", "--server", "http://127.0.0.1:1", "--", product.Path(), "a b"},
                      {"UPDATER_POLICY_FILE=" + policy, "UPDATER_LOG=file:" + Log(),
                       "UPDATER_FOLDER_LOCALAPPDATA=" + (mFolder / "localappdata")});
  };

  PublishRelease("demo", "2.0", InstallerBody(mInstaller, "unsigned-2.0"), false);
  ServeAnswer();
  ServeFile("files/demo/2.0/setup.exe");
  FakeProgram refused(mFolder / "refused-product", 0);
  ProgramRun run = update(refused);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_FALSE(mInstaller->WasRun());
  EXPECT_EQ(refused.RecordedArguments(), (std::vector<std::string>{"a b", "--disable-auto-update"}));
  EXPECT_EQ(TargetsFrom(0), std::vector<std::string>{"/" + kAnswer});
  EXPECT_NE(TempFolder::ReadFile(Log()).find("Release 2.0 of demo refused: installer: it has no sha256"),
            std::string::npos);

  PublishRelease("demo", "2.0", InstallerBody(mInstaller, "signed-2.0"), true);
  ServeAnswer();
  ServeFile("files/demo/2.0/setup.exe");
  FakeProgram installed(mFolder / "installed-product", 0);
  run = update(installed);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_EQ(mInstaller->Runs(), std::vector<std::vector<std::string>>{kSilent});
  EXPECT_EQ(installed.RecordedArguments(), std::vector<std::string>{"a b"});

  std::unique_ptr<FakeProgram> older;
  PublishRelease("demo", "1.0", InstallerBody(older, "signed-1.0"), true);
  ServeAnswer();
  ServeFile("files/demo/1.0/setup.exe");
  FakeProgram rolledBack(mFolder / "rolled-back-product", 0);
  run = update(rolledBack);
  EXPECT_FALSE(older->WasRun());
  EXPECT_EQ(rolledBack.RecordedArguments(), (std::vector<std::string>{"a b", "--disable-auto-update"}));
  EXPECT_NE(TempFolder::ReadFile(Log()).find("Release 1.0 of demo refused: older than 2.0, installed before"),
            std::string::npos);
}

// A staged rollout against the built updater: two installations with their
// own ids, one inside and one outside the same 50 % rollout of 2.0; the
// vendor's scheduled re-signing raises the share to 100 %, then halts a
// release (0 %), and a recall replaces 2.0 by 1.9.1 and refuses 2.0 when its
// answer is served again.
class RolloutEndToEndTest : public SignedUpdaterEndToEndTest {
 protected:
  // An installation whose id file holds `id`: its settings folder.
  std::string Installation(const std::string& name, const std::string& id) {
    mFolder.WriteFile(name + "/Morvane/Updater/install-id", id + "\n");
    return name;
  }
  void Resign(const std::string& percent) {
    const ProgramRun run = RunProgram(PUBLISH_EXECUTABLE,
                                      {"--resign", "--output", Www(), "--sku", "demo", "--signing-key",
                                       SIGNING_KEY_FILE, "--rollout-percent", percent},
                                      {});
    ASSERT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
    ServeAnswer();
  }
  // Runs the updater of `settings`; true when it ran the installer of the
  // release offered (once more than before).
  bool Installs(const std::string& settings, const std::vector<std::string>& options = {}) {
    const size_t before = mInstaller->Runs().size();
    FakeProgram product(mFolder / ("product-" + std::to_string(++mRuns)), 0);
    const ProgramRun run = Update(product, options, settings);
    EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
    // Not offered is no failure: the product's own arguments either way.
    EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x"}));
    return mInstaller->Runs().size() == before + 1;
  }
  size_t LogCount(const std::string& line) const {
    const std::string log = TempFolder::ReadFile(Log());
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  int mRuns = 0;
};

// printf '%s\n%s\n%s' ID demo 2.0 | sha256sum, the first 16 hexadecimal
// digits modulo 10000: 3039 for kInside, 5559 for kOutside.
const char* const kInside = "ffffffffffffffffffffffffffffffff";
const char* const kOutside = "0123456789abcdef0123456789abcdef";
const char* const kNotOffered50 = "Release 2.0 of demo not yet offered to this installation (rollout 50 %)";

TEST_F(RolloutEndToEndTest, InsideAndOutsideAHalfRolloutThenRaisedToAll) {
  PublishRelease("demo", "2.0", InstallerBody(mInstaller, "installer-2.0"), true, {"--rollout-percent", "50"});
  ServeAnswer();
  ServeFile("files/demo/2.0/setup.exe");
  const std::string inside = Installation("inside", kInside), outside = Installation("outside", kOutside);

  size_t first = mServer.Requests().size();
  EXPECT_FALSE(Installs(outside));
  EXPECT_EQ(LogCount(kNotOffered50), 1u) << TempFolder::ReadFile(Log());
  EXPECT_EQ(TargetsFrom(first), std::vector<std::string>{"/" + kAnswer});
  // A prefetch outside the share is done, with nothing fetched.
  first = mServer.Requests().size();
  const ProgramRun prefetch = RunUpdater(
      {"--prefetch", "--product-sku", "demo", "--server", mServer.BaseUrl()},
      {"UPDATER_LOG=file:" + Log(), "UPDATER_LOG_LEVEL=notice", "UPDATER_FOLDER_LOCALAPPDATA=" + (mFolder / outside)});
  EXPECT_EQ(prefetch.mExitCode, 0) << prefetch.mErrors;
  EXPECT_EQ(TargetsFrom(first), std::vector<std::string>{"/" + kAnswer});
  EXPECT_EQ(LogCount(kNotOffered50), 2u);

  EXPECT_TRUE(Installs(inside));
  // The vendor raises the share: the installation outside is inside now.
  ASSERT_NO_FATAL_FAILURE(Resign("100"));
  EXPECT_EQ(mInstaller->Runs().size(), 1u);
  FakeProgram product(mFolder / "product-raised", 0);
  ASSERT_EQ(Update(product, {}, outside).mExitCode, 0);
  EXPECT_EQ(mInstaller->Runs().size(), 2u);
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x"}));
}

TEST_F(RolloutEndToEndTest, HaltThenRecallAndTheRecalledReleaseReplayed) {
  PublishRelease("demo", "2.0", InstallerBody(mInstaller, "installer-2.0"), true, {"--rollout-percent", "50"});
  ServeAnswer();
  ServeFile("files/demo/2.0/setup.exe");
  const FixtureResponse answer20 = PublishedAnswer(kAnswer);
  const std::string inside = Installation("inside", kInside);
  EXPECT_TRUE(Installs(inside));

  // Halted: no installation that lacks it gets it, unless its product's
  // "check now" sets the share aside.
  ASSERT_NO_FATAL_FAILURE(Resign("0"));
  const std::string halted = Installation("halted", kInside);
  EXPECT_FALSE(Installs(halted));
  EXPECT_EQ(LogCount("Release 2.0 of demo not yet offered to this installation (rollout 0 %)"), 1u);
  // A fresh installation gets an id of its own, for the user alone.
  EXPECT_FALSE(Installs("fresh"));
  const boost::filesystem::path made = mFolder / "fresh/Morvane/Updater/install-id";
  EXPECT_EQ(TempFolder::ReadFile(made.string()).size(), 33u);
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Installs(halted, {"--ignore-rollout"}));

  // 1.9.1 recalls 2.0 and replaces it.
  std::unique_ptr<FakeProgram> fix;
  PublishRelease("demo", "1.9.1", InstallerBody(fix, "installer-1.9.1"), true, {"--recall", "2.0"});
  ServeAnswer();
  ServeFile("files/demo/1.9.1/setup.exe");
  mInstaller = std::move(fix);
  EXPECT_TRUE(Installs(inside));

  // The recalled release served again, validly signed: refused, a failed update.
  mServer.Serve("/" + kAnswer, answer20);
  FakeProgram product(mFolder / "product-replay", 0);
  const size_t first = mServer.Requests().size();
  ASSERT_EQ(Update(product, {}, inside).mExitCode, 0);
  EXPECT_EQ(product.RecordedArguments(), (std::vector<std::string>{"a b", "--x", "--disable-auto-update"}));
  EXPECT_EQ(LogCount("Release 2.0 of demo refused: recalled"), 1u) << TempFolder::ReadFile(Log());
  EXPECT_EQ(TargetsFrom(first), std::vector<std::string>{"/" + kAnswer});
}

}  // namespace
