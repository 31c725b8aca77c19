// Signed releases through the whole engine: descriptions from the fixture
// server, real downloads, real installer processes, keys made per test.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <optional>
#include <sstream>

#include "FakeProgram.h"
#include "LogCapture.h"
#include "ManagerFixture.h"
#include "ReleaseAnswer.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "TestSigningKey.h"
#include "manager/InstalledVersions.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using namespace Morvane::UpdateManager;
using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::ReleaseAnswer;
using Morvane::Test::Sha256Of;
using Morvane::Test::TempFolder;
using Morvane::Test::TestSigningKey;
using Runs = std::vector<std::vector<std::string>>;

namespace {

// Expiries here are offsets from this moment, so expected log texts can spell out dates. The
// expiry test reads kSignedAt + 7 * kDay as 2025-12-22 12:00:00 UTC, which puts the signing at
// 2025-12-15 12:00:00 UTC.
const int64_t kSignedAt = Morvane::Test::kTestSignedAt;
const int64_t kDay = 86400;

// Tests build an element, finish every signed field, Sign it, serve it, and only then create a
// manager with mKey's public half and add the product. Changing a signed field after Sign makes
// the release a forgery, and several tests do so on purpose. Calling CreateManager again within a
// test stands for a later run: the manager object is new, but what the first one left in the test
// folder stays.
class SignedReleaseTest : public Morvane::Test::ManagerFixture {
 protected:
  // The statement the engine rebuilds from `element`, as asked for its SKU.
  static std::string StatementOf(const pt::ptree& element) { return ReleaseAnswer::StatementOf(element); }
  // Makes `element` a release signed by `key`: the SHA-256 of the installer
  // `body` and of each component's body (in order), the signing time, the
  // role and, when given, the expiry.
  static void Sign(pt::ptree& element, const std::string& body, const TestSigningKey& key,
                   const std::vector<std::string>& componentBodies = {}, const char* role = kRoleRun,
                   std::optional<int64_t> expiresAt = std::nullopt) {
    // The element is changed in place, and tests read signed_at, role and signature back from it.
    // The helper takes the role before the component bodies, the reverse of Sign's own order.
    ReleaseAnswer::SignElement(element, body, key, role, componentBodies, expiresAt);
  }
  // Downloads the release of `sku` and installs it silently, to the end.
  void DownloadAndInstall(const std::string& sku) {
    // The assertions only leave this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would carry on after a failed download.
    ASSERT_TRUE(mManager->LaunchDownload(Key(sku), kForceDownload, kWholeDownload, kWholeDownload));
    ASSERT_TRUE(PollUntil(sku, InstallerAvailable));
    ASSERT_TRUE(mManager->LaunchInstall(Key(sku), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                        kEveryComponent));
    // The last argument lets the poll take finished installs back. Without it a finished installer
    // stays at InstallComplete, the status the component test waits for; UpToDate comes after.
    ASSERT_TRUE(PollUntil(sku, UpToDate, true));
  }
  // Installs signed `version` of "demo" with the installer `program`, to the end.
  void InstallSigned(const std::string& version, const FakeProgram& program) {
    // The served body is the fake program's own file, so a run of the downloaded copy is counted
    // in program.Runs().
    const std::string body = TempFolder::ReadFile(program.Path());
    // The version is part of the file name so that two releases of one test keep separate
    // addresses: 2.0 is served as /files/setup-2.0.exe while an older one stays at
    // /files/setup-1.0.exe.
    pt::ptree element = InstallerElement("demo", version, "setup-" + version + ".exe", body);
    Sign(element, body, mKey);
    ServeDescription("demo", element);
    CreateManager(mKey.PublicKey());
    mManager->AddProduct(LocalFields("demo"));
    ASSERT_NO_FATAL_FAILURE(DownloadAndInstall("demo"));
    // Exactly one run is the baseline for callers, which later check that the count is still 1.
    ASSERT_EQ(program.Runs().size(), 1u);
  }
  // Requests for files, in order.
  std::vector<std::string> FileRequests() const {
    std::vector<std::string> files;
    // rfind with position 0 is a prefix test: "/files/setup.exe" is kept, while the description's
    // "/api/resources/soft/demo/windows/latest" is left out.
    for (const auto& request : mServer.Requests())
      if (request.mTarget.rfind("/files/", 0) == 0) files.push_back(request.mTarget);
    return files;
  }
  // is_empty throws for a path that does not exist, so the Downloads folder has to be there when
  // this is called.
  bool DownloadsEmpty() const { return fs::is_empty(mDownloads); }

  // GoogleTest builds a new fixture object for each test, so each test signs with a key of its
  // own. A release counts as signed only for managers that were given this key's public half.
  TestSigningKey mKey;
};

// The release is signed by the second of two built-in keys, so a check that stopped at the first
// key would refuse it.
TEST_F(SignedReleaseTest, SignedReleaseInstallsWithKeysBuiltIn) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", body);
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  const TestSigningKey retired;
  CreateManager(retired.PublicKey() + ";" + mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall("demo"));
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  EXPECT_FALSE(log.Contains(" refused: ")) << log.Text();
}

// The server swaps the file for another and gives that one's size, MD5 and
// SHA-256, keeping the release's signature: nothing is fetched or run.
TEST_F(SignedReleaseTest, SwappedFileIsRefusedBeforeAnythingIsDownloaded) {
  const FakeProgram genuine(mFolder / "genuine", 0);
  const FakeProgram swapped(mFolder / "swapped", 3);
  const std::string genuineBody = TempFolder::ReadFile(genuine.Path());
  const std::string swappedBody = TempFolder::ReadFile(swapped.Path()) + "# swapped\n";
  pt::ptree signedElement = InstallerElement("demo", "1.2", "setup.exe", genuineBody);
  Sign(signedElement, genuineBody, mKey);
  // Same SKU, version and file name as the signed element, but size and MD5 are those of the
  // swapped body, so the description agrees with itself and only the signature can give it away.
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", swappedBody);
  // InstallerElement gives no sha256. Without this line the refusal would be about the missing
  // hash, as in the unsigned test, and the signature would not be put to the test.
  element.put("sha256", Sha256Of(swappedBody));
  // Only the signing fields are carried over. The statement rebuilt from this element holds the
  // swapped file's SHA-256, which the copied signature does not cover.
  for (const char* field : {"signed_at", "role", "signature"})
    element.put(field, signedElement.get<std::string>(field));
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  // A refused release still shows as UpdateNeeded, and LaunchDownload still returns true; the
  // refusal reaches the product as DownloadError once the download is started.
  ASSERT_EQ(Status("demo"), UpdateNeeded);
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  // The capture spans both AddProduct and the download, so the count also demands that the refusal
  // is logged once and not again when the download fails.
  EXPECT_EQ(log.CountMessages("update_manager", CLog::Error,
                              "Release 1.2 of demo refused: its signature was made by no built-in key"),
            1u)
      << log.Text();
  // No status lies between the two, which shows that the refusal comes before a transfer begins.
  EXPECT_EQ(DistinctStatuses(), (std::vector<uint32_t>{UpdateNeeded, DownloadError}));
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::NotSigned);
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_TRUE(DownloadsEmpty());
  EXPECT_FALSE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));
  EXPECT_FALSE(swapped.WasRun());
  EXPECT_FALSE(genuine.WasRun());
}

// An honest server without signatures, against a build that requires them.
TEST_F(SignedReleaseTest, UnsignedReleaseIsRefusedWhenKeysAreBuiltIn) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  // This answer has no signature either, yet the missing sha256 is what gets reported, so the hash
  // is looked for before the signature is judged.
  EXPECT_TRUE(log.Contains("Release 1.2 of demo refused: installer: it has no sha256")) << log.Text();
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_FALSE(program.WasRun());
}

// The signature holds but the file that arrives is not the one it names.
TEST_F(SignedReleaseTest, DownloadWhoseSha256DiffersFails) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "1.2", "setup.exe", body);
  // The signed SHA-256 is that of other bytes, while the size and MD5 in the element still match
  // the served file. The signature therefore holds, the file is fetched, and only the SHA-256
  // comparison can fail.
  Sign(element, "another file", mKey);
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());

  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(FileRequests(), std::vector<std::string>{"/files/setup.exe"});
  EXPECT_TRUE(log.Contains("Bad SHA-256 for " + (mDownloads / "setup.exe").string())) << log.Text();
  // The MD5 check has its own message; its absence proves that the SHA-256 alone rejected the
  // file.
  EXPECT_FALSE(log.Contains("Bad checksum for "));
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::FileDamaged);
  EXPECT_FALSE(program.WasRun());
}

TEST_F(SignedReleaseTest, SignedComponentsInstallAndAForgedOneRefusesTheRelease) {
  const FakeProgram audio(mFolder / "audio", 0), video(mFolder / "video", 0);
  // Sign pairs bodies with components by position, so this order has to match the component list
  // below: audio first, then video.
  const std::vector<std::string> bodies = {TempFolder::ReadFile(audio.Path()), TempFolder::ReadFile(video.Path())};
  const std::vector<Morvane::Test::PublishedComponent> components = {{"audio.exe", "audio", "hash-a", bodies[0]},
                                                                     {"video.exe", "video", "hash-v", bodies[1]}};
  // The installer's body is plain text, neither a program nor a ZIP archive. With kRoleComponents
  // the install still completes, by running the components.
  const std::string installer = "installer body";
  pt::ptree element = InstallerElement("suite", "2.0", "suite-patch.zip", installer, components);
  Sign(element, installer, mKey, bodies, kRoleComponents);
  ServeDescription("suite", element);
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("suite"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("suite"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("suite", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("suite"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("suite", InstallComplete));
  EXPECT_EQ(audio.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  EXPECT_EQ(video.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));

  // The next answer splices in a component the vendor signed for another
  // release, inside this release's genuine statement.
  auto& list = element.get_child("components");
  // The second child is video.exe. Its hash is part of the signed statement, so changing it
  // without signing again breaks the signature of the whole release, although the installer and
  // audio.exe are untouched.
  std::next(list.begin())->second.put("hash", "hash-of-1.0");
  ServeDescription("suite", element);
  LogCapture log;
  // The same manager asks again, so a release it has already accepted and installed is judged anew
  // on each answer.
  ASSERT_TRUE(mManager->RefreshProduct(Key("suite")));
  EXPECT_TRUE(log.Contains("Release 2.0 of suite refused: its signature was made by no built-in key")) << log.Text();
}

// A validly signed older release, replayed after a newer one was installed
// from the same server: refused, nothing fetched or run.
TEST_F(SignedReleaseTest, OlderReleaseReplayedAfterANewerInstallIsRefused) {
  const FakeProgram newer(mFolder / "newer", 0), older(mFolder / "older", 0);
  const std::string olderBody = TempFolder::ReadFile(older.Path());
  pt::ptree olderElement = InstallerElement("demo", "1.0", "setup-1.0.exe", olderBody);
  // Signed before the newer install, with the same key: the signature is valid and only the
  // remembered version can refuse this release.
  Sign(olderElement, olderBody, mKey);
  InstallSigned("2.0", newer);

  ServeDescription("demo", olderElement);
  CreateManager(mKey.PublicKey());
  LogCapture log;
  // Installing 2.0 has already fetched a file, so the test compares counts instead of expecting no
  // file requests.
  const size_t requestsBefore = FileRequests().size();
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(
      log.CountMessages("update_manager", CLog::Error, "Release 1.0 of demo refused: older than 2.0, installed before"),
      1u)
      << log.Text();
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(FileRequests().size(), requestsBefore);
  EXPECT_FALSE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));
  EXPECT_FALSE(older.WasRun());
  EXPECT_EQ(newer.Runs().size(), 1u);
}

// The same release again after it was installed: up to date, not run twice.
TEST_F(SignedReleaseTest, SameReleaseAfterItsInstallIsUpToDate) {
  const FakeProgram program(mFolder / "installer", 0);
  InstallSigned("2.0", program);
  // LocalFields is the same as in the first run, so what makes the product UpToDate here is the
  // record the earlier install left on disk.
  CreateManager(mKey.PublicKey());
  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  EXPECT_EQ(Status("demo"), UpToDate);
  EXPECT_FALSE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  EXPECT_EQ(program.Runs().size(), 1u);
}

// The remembered version belongs to one server: another one starts from nothing.
TEST_F(SignedReleaseTest, InstalledVersionIsRememberedPerServer) {
  const FakeProgram program(mFolder / "installer", 0);
  InstallSigned("2.0", program);
  InstalledVersions versions(InstalledVersionsFile());
  // A second reader opens the file the manager wrote. Entries are found by server and SKU
  // together: another port or another SKU gives an empty string, meaning nothing was installed
  // from there.
  EXPECT_EQ(versions.Highest(mServer.BaseUrl(), "demo"), "2.0");
  EXPECT_EQ(versions.Highest("http://127.0.0.1:1", "demo"), "");
  EXPECT_EQ(versions.Highest(mServer.BaseUrl(), "other"), "");
}

struct InstalledVersionCase {
  const char* mName;
  const char* mInstalled;  // what the product says of itself
  const char* mServed;
  uint32_t mStatus;
};

// Nothing is installed beforehand in these cases, so no remembered version takes part and the
// status follows from the product's own version.
class InstalledVersionTest : public SignedReleaseTest, public ::testing::WithParamInterface<InstalledVersionCase> {};

// The product's own version decides what counts as newer.
TEST_P(InstalledVersionTest, OnlyANewerReleaseIsAnUpdate) {
  const InstalledVersionCase& c = GetParam();
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", c.mServed, "setup.exe", body);
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());
  ProductDescription local = LocalFields("demo");
  local.mVersion = c.mInstalled;
  mManager->AddProduct(local);
  EXPECT_EQ(Status("demo"), c.mStatus);
  // A product at 2.1 that is served 2.0 is simply up to date. An older release is refused only
  // when the engine itself has installed a newer one.
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  EXPECT_TRUE(FileRequests().empty());
}

// Missing parts count as zero, so 2.0.0 equals 2.0 while 2.0.1 is newer. The case names become
// test names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InstalledVersionTest,
                         ::testing::Values(InstalledVersionCase{"Equal", "2.0", "2.0", UpToDate},
                                           InstalledVersionCase{"EqualWithMoreParts", "2.0.0", "2.0", UpToDate},
                                           InstalledVersionCase{"ProductNewer", "2.1", "2.0", UpToDate},
                                           InstalledVersionCase{"ReleaseNewer", "2.0", "2.0.1", UpdateNeeded}),
                         [](const auto& info) { return std::string(info.param.mName); });

// A statement whose expiry has passed on the test's clock is refused; one
// that has not installs.
TEST_F(SignedReleaseTest, ExpiredReleaseIsRefusedAndAValidOneInstalls) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "2.0", "setup.exe", body);
  Sign(element, body, mKey, {}, kRoleRun, kSignedAt + 7 * kDay);
  ServeDescription("demo", element);

  // Eight days after signing is 2025-12-23, one day past the expiry. The clock is set before the
  // manager that has to use it is created.
  mClock = [] { return kSignedAt + 8 * kDay; };
  CreateManager(mKey.PublicKey());
  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_TRUE(
      log.Contains("Release 2.0 of demo refused: expired at 2025-12-22 12:00:00 UTC, now 2025-12-23 12:00:00 UTC"))
      << log.Text();
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_TRUE(FileRequests().empty());

  // Six days after signing is one day before the expiry. The served answer is unchanged, so the
  // clock alone turns the refusal into an install.
  mClock = [] { return kSignedAt + 6 * kDay; };
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall("demo"));
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
}

// What is done with the file follows the signed role: a ".zip" name, signed or
// given by the server's Content-Disposition, never makes an installer an archive.
struct RoleCase {
  const char* mName;
  const char* mPublishedFile;  // the file name the vendor signed
  const char* mDisposition;    // Content-Disposition on the file; "" for none
};

// Both cases sign with the default role, kRoleRun, and differ only in where the ".zip" name comes
// from.
class SignedRoleTest : public SignedReleaseTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(SignedRoleTest, SignedInstallerRunsWhateverItIsCalled) {
  const RoleCase& c = GetParam();
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "2.0", c.mPublishedFile, body);
  // An empty disposition keeps the response InstallerElement has already served. Otherwise the
  // same address is served again with the header, which has to happen after InstallerElement or
  // its plain response would replace this one. Headers are not part of the element, so the
  // signature is unaffected.
  if (*c.mDisposition) {
    Morvane::Test::FixtureResponse response;
    response.mBody = body;
    response.mHonourRange = true;
    response.mHeaders = {{"Content-Disposition", c.mDisposition}};
    mServer.Serve(std::string("/files/") + c.mPublishedFile, response);
  }
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());
  LogCapture log;
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall("demo"));
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  // The body is a program, so opening it as an archive would fail and leave this message.
  EXPECT_FALSE(log.Contains("Not a ZIP archive")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedRoleTest,
                         ::testing::Values(RoleCase{"ZipNameSignedToRun", "setup.zip", ""},
                                           RoleCase{"DispositionZip", "setup.exe",
                                                    "attachment; filename=\"setup.zip\""}),
                         [](const auto& info) { return std::string(info.param.mName); });

// Unsigned fields that would change what is fetched or done: a permalink
// steered to a ".zip" name, a role, an extra element.
TEST_F(SignedReleaseTest, UnsignedSteeringIsRefused) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  // Kept const so that each variant starts from a copy of the intact signed release and changes
  // one thing without signing again.
  const pt::ptree genuine = [&] {
    pt::ptree element = InstallerElement("demo", "2.0", "setup.exe", body);
    Sign(element, body, mKey);
    return element;
  }();
  pt::ptree zipPermalink = genuine;
  zipPermalink.put("permalink", mServer.Url("/files/setup.zip"));
  pt::ptree unzipRole = genuine;
  unzipRole.put("role", kRoleUnzip);
  // It has no signature and names a file of its own, so a fetch of it would show up in
  // FileRequests.
  pt::ptree unsignedElement = InstallerElement("demo", "2.0", "other.exe", "#!/bin/sh\nexit 0\n");
  // The duplicate is tried on either side of the genuine element, so an engine that simply took
  // the first or the last one would fail one of the two cases.
  const std::vector<std::pair<std::string, std::vector<pt::ptree>>> answers = {
      {"its signature was made by no built-in key", {zipPermalink}},
      {"its signature was made by no built-in key", {unzipRole}},
      {"the answer describes it more than once", {genuine, unsignedElement}},
      {"the answer describes it more than once", {unsignedElement, genuine}}};
  for (const auto& [reason, elements] : answers) {
    // ServeDescription takes a single element, so the answer is built by hand here. Children with
    // an empty key are how a property tree holds a JSON array.
    pt::ptree resources, root;
    for (const pt::ptree& element : elements) resources.push_back({"", element});
    root.add_child("resources", resources);
    std::ostringstream document;
    pt::write_json(document, root, false);
    Morvane::Test::FixtureResponse answer;
    answer.mBody = document.str();
    mServer.Serve("/api/resources/soft/demo/windows/latest", answer);
    CreateManager(mKey.PublicKey());
    LogCapture log;
    mManager->AddProduct(LocalFields("demo"));
    // The refusal is searched for a part of its text because the full reason is longer, ending in
    // "for this release" for a bad signature.
    EXPECT_NE(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal.find(reason), std::string::npos)
        << reason << "\n"
        << log.Text();
    ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
    ASSERT_TRUE(PollUntil("demo", DownloadError));
  }
  // Checked after the loop, so it covers all four answers together.
  EXPECT_TRUE(FileRequests().empty());
  EXPECT_FALSE(program.WasRun());
}

}  // namespace

namespace {

// Call this before Sign, so that the list is in the element when the signature is made. put_child
// replaces a list that is already there.
void PutRecalls(pt::ptree& element, const std::vector<std::string>& versions) {
  pt::ptree list;
  for (const std::string& version : versions) {
    pt::ptree item;
    item.put_value(version);
    list.push_back({"", item});
  }
  element.put_child("recalls", list);
}

// 1.9.1 recalls 2.0: installed over 2.0 (not over 2.0 when it names another
// version), recorded, and 2.0 refused for ever afterwards even when its
// validly signed answer is served again.
TEST_F(SignedReleaseTest, RecallReplacesTheNamedVersionAndTheRecalledOneIsRefusedForEver) {
  const FakeProgram bad(mFolder / "bad", 0), fix(mFolder / "fix", 0);
  const std::string badBody = TempFolder::ReadFile(bad.Path());
  // Kept aside with its valid signature, to be served again after the recall.
  pt::ptree badElement = InstallerElement("demo", "2.0", "setup-2.0.exe", badBody);
  Sign(badElement, badBody, mKey);
  InstallSigned("2.0", bad);

  const std::string fixBody = TempFolder::ReadFile(fix.Path());
  // One version above the installed 2.0 and one below it. Neither names 2.0 itself, so 1.9.1 stays
  // an ordinary downgrade and is refused as older.
  for (const char* named : {"2.1", "1.0"}) {
    SCOPED_TRACE(named);
    pt::ptree other = InstallerElement("demo", "1.9.1", "setup-1.9.1.exe", fixBody);
    PutRecalls(other, {named});
    Sign(other, fixBody, mKey);
    ServeDescription("demo", other);
    CreateManager(mKey.PublicKey());
    mManager->AddProduct(LocalFields("demo"));
    EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "older than 2.0, installed before");
  }

  // Version, file and body are the same as in the refused answers; only the recalled version
  // differs.
  pt::ptree fixElement = InstallerElement("demo", "1.9.1", "setup-1.9.1.exe", fixBody);
  PutRecalls(fixElement, {"2.0"});
  Sign(fixElement, fixBody, mKey);
  ServeDescription("demo", fixElement);
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  EXPECT_EQ(Status("demo"), UpdateNeeded);
  ASSERT_NO_FATAL_FAILURE(DownloadAndInstall("demo"));
  EXPECT_EQ(fix.Runs().size(), 1u);
  // Installed: the engine does not offer the recall again.
  EXPECT_EQ(Status("demo"), UpToDate);
  InstalledVersions versions(InstalledVersionsFile());
  // The recall lowers the remembered version from 2.0 to 1.9.1, so Highest is not the highest
  // version ever installed.
  EXPECT_EQ(versions.Highest(mServer.BaseUrl(), "demo"), "1.9.1");
  EXPECT_EQ(versions.Recalled(mServer.BaseUrl(), "demo"), std::vector<std::string>{"2.0"});

  ServeDescription("demo", badElement);
  CreateManager(mKey.PublicKey());
  LogCapture log;
  const size_t requestsBefore = FileRequests().size();
  mManager->AddProduct(LocalFields("demo"));
  const ProductDescription& replayed = mManager->GetProduct(Key("demo")).mDescription;
  // By number alone 2.0 would now be an update over 1.9.1; the stored recall list is what keeps it
  // out.
  EXPECT_EQ(replayed.mReleaseRefusal, "recalled");
  EXPECT_EQ(replayed.RefusalReason(), FailureReason::Recalled);
  EXPECT_EQ(log.CountMessages("update_manager", CLog::Error, "Release 2.0 of demo refused: recalled"), 1u)
      << log.Text();
  EXPECT_FALSE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));
  EXPECT_EQ(FileRequests().size(), requestsBefore);
  EXPECT_EQ(bad.Runs().size(), 1u);
}

// A product that says it runs the recalled version is offered the release
// that recalls it, although that one is lower.
TEST_F(SignedReleaseTest, ProductRunningARecalledVersionIsOfferedTheRecall) {
  const FakeProgram fix(mFolder / "fix", 0);
  const std::string body = TempFolder::ReadFile(fix.Path());
  // A name of its own: on Windows the Downloads folder is the prefix's, shared by the tests.
  pt::ptree element = InstallerElement("demo", "1.9.1", "offered-1.9.1.exe", body);
  PutRecalls(element, {"2.0"});
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  // The recall names 2.0 exactly. A product at 2.0 is offered the lower 1.9.1, while one at 2.0.1
  // is not named, is already newer, and stays up to date.
  for (const auto& [installed, status] : {std::pair<const char*, uint32_t>{"2.0", UpdateNeeded}, {"2.0.1", UpToDate}}) {
    SCOPED_TRACE(installed);
    CreateManager(mKey.PublicKey());
    ProductDescription local = LocalFields("demo");
    local.mVersion = installed;
    mManager->AddProduct(local);
    EXPECT_EQ(Status("demo"), status);
  }
}

// The share comes from the signed answer, the bucket from the installation
// id kept beside the installed versions.
TEST_F(SignedReleaseTest, RolloutShareComesFromTheAnswerAndTheBucketFromTheIdFile) {
  const FakeProgram program(mFolder / "installer", 0);
  const std::string body = TempFolder::ReadFile(program.Path());
  pt::ptree element = InstallerElement("demo", "2.0", "setup-2.0.exe", body);
  // Set before Sign because the share is part of the signed statement. Shares are out of 10000, so
  // 5000 is half.
  element.put("rollout_basis_points", "5000");
  Sign(element, body, mKey);
  ServeDescription("demo", element);
  // printf '%s\n%s\n%s' 0123456789abcdef0123456789abcdef demo 2.0 | sha256sum: 2d418d921e676b57...,
  // 0x2d418d921e676b57 % 10000 = 5559.
  mFolder.WriteFile("settings/install-id", "0123456789abcdef0123456789abcdef\n");
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal, "");
  EXPECT_EQ(mManager->RolloutShareOf(Key("demo")), 5000u);
  EXPECT_EQ(mManager->RolloutBucketOf(Key("demo")), 5559u);
  // "other" was not added to the manager; a product without a share of its own counts as fully
  // rolled out.
  EXPECT_EQ(mManager->RolloutShareOf(Key("other")), 10000u);

  // A share edited by the server is refused like any other edit.
  element.put("rollout_basis_points", "10000");
  ServeDescription("demo", element);
  CreateManager(mKey.PublicKey());
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(mManager->GetProduct(Key("demo")).mDescription.mReleaseRefusal,
            "its signature was made by no built-in key for this release");
}

}  // namespace
