// The engine as the updater drives it: real HTTP from the fixture server,
// real files, real installer processes.
#include "manager/UpdateManager.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <functional>

#include "FakeProgram.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "ManagerFixture.h"
#include "TempFolder.h"
#include "install/InstallThread.h"

namespace fs = boost::filesystem;
using namespace Morvane::UpdateManager;
using Morvane::Test::FakeProgram;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::TempFolder;
using Runs = std::vector<std::vector<std::string>>;

namespace {

// Writes `content` at an absolute path, creating its folders.
void WriteAt(const fs::path& path, const std::string& content) {
  // An output stream doesn't create missing folders, and the write below isn't checked, so without
  // this step a missing folder would show up only later, as a file that isn't there. Folders that
  // already exist are accepted.
  fs::create_directories(path.parent_path());
  // Binary mode keeps line ends such as \r\n byte for byte, and an existing file is cut to the new
  // content. The stream is a temporary, so it is flushed and closed by the end of the statement
  // and the caller can read the file at once.
  std::ofstream(path.string(), std::ios::binary) << content;
}

using UpdateManagerTest = Morvane::Test::ManagerFixture;

// The bytes of a FakeProgram are published as the installer, so what the manager downloads is a
// real program it can start, and the runs of that copy can be read back through program.Runs().
// The test follows one product through download, confirm file, installer process and refresh, and
// checks the status at each stop.
TEST_F(UpdateManagerTest, WholeCycleFromDescriptionToUpToDate) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager();

  mManager->AddProduct(LocalFields("demo"));
  ASSERT_EQ(Status("demo"), UpdateNeeded);
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  // No poll has happened yet, so this status comes from the launch call itself. The same holds for
  // InstallerStart after LaunchInstall below.
  EXPECT_EQ(Status("demo"), DownloadInProgress);

  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  const fs::path installer = mManager->GetProduct(Key("demo")).mInstaller.mInstallerPath;
  EXPECT_EQ(installer, mDownloads / "setup.exe");
  EXPECT_TRUE(fs::exists(installer.string() + ".confirm"));
  ASSERT_FALSE(mProgress.empty());
  EXPECT_EQ(mProgress.back().mProgress, 100.0);
  EXPECT_TRUE(mProgress.back().mComplete);

  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  EXPECT_EQ(Status("demo"), InstallerStart);
  // The tests pass true as the third argument where they go on to read mFinished, which is filled
  // from the results of finished installs.
  ASSERT_TRUE(PollUntil("demo", UpToDate, true));

  // The outer list holds runs, the inner one the arguments of a run. Comparing the whole value
  // therefore also proves that the installer ran exactly once.
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_TRUE(mFinished[0].mSuccess);
  EXPECT_FALSE(mFinished[0].mUninstall);
  // Changes made by the launch calls themselves are not announced.
  const std::vector<uint32_t> expected = {UpdateNeeded, InstallerAvailable, InstallInProgress, InstallComplete};
  // DownloadInProgress and InstallerStart are missing because the launch calls set them. The final
  // UpToDate has no entry of its own either, although the product has that status by now.
  EXPECT_EQ(DistinctStatuses(), expected);
}

// The download's checksum is taken while it is written; the installer is
// checked again when it is about to run, so a file changed in between
// (same size) is never run.
TEST_F(UpdateManagerTest, InstallerChangedOnDiskAfterTheDownloadIsNotRun) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  const fs::path installer = mManager->GetProduct(Key("demo")).mInstaller.mInstallerPath;
  std::string changed = TempFolder::ReadFile(installer.string());
  // Flipping a single bit guarantees a different last byte and keeps the length, for example 0x61
  // becomes 0x41. A comparison of sizes can't notice the change, so only the checksum can stop the
  // run.
  changed.back() = static_cast<char>(changed.back() ^ 0x20);
  // Only the installer is rewritten. Its confirm file stays as the download left it, so the
  // product still counts as available and the launch below is accepted.
  WriteAt(installer, changed);

  Morvane::Test::LogCapture log;
  // The launch succeeds even though the file was changed, because the checksum isn't taken in this
  // call. The refusal arrives later, as a finished install without success.
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  // The wait is for an entry in mFinished and not for a status, so the loop drives both halves
  // itself: PollProducts hands the job to the install thread, and ProcessCompletedInstalls
  // collects its result.
  ASSERT_TRUE(WaitUntil([&] {
    mManager->PollProducts();
    mManager->ProcessCompletedInstalls();
    return !mFinished.empty();
  }));
  EXPECT_FALSE(mFinished[0].mSuccess);
  EXPECT_TRUE(log.Contains("Invalid checksum of installer " + installer.string()));
  EXPECT_TRUE(program.Runs().empty());
}

// A release published again under the same address: both the download and
// the install-time check use the digests of the description read last.
TEST_F(UpdateManagerTest, ReleasePublishedAgainUnderTheSameAddressInstallsWithItsNewDigests) {
  const FakeProgram first(mFolder / "first", 0);
  const FakeProgram second(mFolder / "second", 0);
  // With equal bytes both releases would have the same digests, and the test would pass even if
  // the manager kept using the old ones.
  ASSERT_NE(TempFolder::ReadFile(first.Path()), TempFolder::ReadFile(second.Path()));
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(first.Path()));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_EQ(Status("demo"), UpdateNeeded);

  // Version, file name and address stay the same and only the bytes change, so nothing but the
  // digests tells the two releases apart. The manager still holds the first set until
  // RefreshProduct reads the description again.
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(second.Path()));
  ASSERT_TRUE(mManager->RefreshProduct(Key("demo")));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("demo", UpToDate, true));

  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_TRUE(mFinished[0].mSuccess);
  // The empty list shows that the first release never ran, and the next check that the second ran
  // once. A leftover digest of the first release would have failed the download or the install
  // before this point.
  EXPECT_TRUE(first.Runs().empty());
  EXPECT_EQ(second.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
}

// The second add finds the record by its key and updates it in place: the local name is replaced,
// while what was learned from the server, the latest version and the prepared installer, is still
// there afterwards.
TEST_F(UpdateManagerTest, AddingTheSameProductTwiceKeepsOneRecord) {
  PublishInstaller("demo", "1.2", "setup.exe", "x");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  const size_t changedAfterFirst = mChanged.size();
  EXPECT_EQ(changedAfterFirst, 1u);
  ProductDescription again = LocalFields("demo");
  // The name isn't part of the key, so the changed description still addresses the same record.
  again.mName = "Renamed";
  mManager->AddProduct(again);
  EXPECT_EQ(mManager->GetProducts().size(), 1u);
  const ProductInfo& product = mManager->GetProduct(Key("demo"));
  EXPECT_EQ(product.mDescription.mName, "Renamed");
  EXPECT_EQ(product.mDescription.mLatestVersion, "1.2");
  EXPECT_TRUE(product.mInstaller.mInitialised);
  EXPECT_EQ(mChanged.size(), changedAfterFirst);  // no second announcement
  // The list notification counts each of the two adds, unlike mChanged, which grew only with the
  // first.
  EXPECT_EQ(mListChanged, 2);
}

TEST_F(UpdateManagerTest, GetProductOfUnknownKeyThrows) {
  CreateManager();
  try {
    mManager->GetProduct(Key("nobody"));
    // Reached only if no exception was thrown. FAIL() records the failure and returns from the
    // test, so it doesn't depend on the handler below.
    FAIL();
  } catch (const std::out_of_range& e) {
    // The C++ standard doesn't fix the text of what() for a failed map lookup, so a change of
    // container or library can break this check even when the exception type stays the same.
    EXPECT_STREQ(e.what(), "invalid map<K, T> key");
  }
  // Asking creates no record.
  EXPECT_TRUE(mManager->GetProducts().empty());
  // Refreshing an unknown key reports false, whereas GetProduct throws for it. Callers have to
  // handle the two differently.
  EXPECT_FALSE(mManager->RefreshProduct(Key("nobody")));
}

TEST_F(UpdateManagerTest, DownloadPathUsesTheAddressFileName) {
  CreateManager();
  EXPECT_EQ(mManager->DownloadPath("https://cdn/files/Setup 1.2.exe"), mDownloads / "Setup 1.2.exe");
  EXPECT_EQ(mManager->DownloadPath("Setup.exe"), mDownloads / "Setup.exe");
  // The query has to be cut off before the last slash is looked for. Searching first would find
  // the slash inside token=a/b and give the file name "b" instead of "Setup.exe".
  EXPECT_EQ(mManager->DownloadPath("https://cdn/files/Setup.exe?token=a/b"), mDownloads / "Setup.exe");
}

TEST_F(UpdateManagerTest, UnsafeDownloadNamesStayInTheDownloadFolder) {
  CreateManager();
  Morvane::Test::LogCapture log;
  // Each address breaks the name in another way: a parent folder, backslashes that act as
  // separators on Windows, an empty name after the last slash, a drive prefix and a control
  // character. After the last slash of the second address the name is a\..\..\evil.exe, so
  // splitting at forward slashes alone isn't enough.
  for (const char* url : {"https://cdn/files/..", "https://cdn/a\\..\\..\\evil.exe", "https://cdn/files/",
                          "https://cdn/x/C:evil.exe", "https://cdn/x/a\tb.exe"}) {
    const fs::path path = mManager->DownloadPath(url);
    // The parent being exactly the download folder means that the replacement name contains no
    // folder part of its own.
    EXPECT_EQ(path.parent_path(), mDownloads) << url;
    EXPECT_NE(path.filename().string(), "..") << url;
    // rfind with position 0 can match only at the start, so this tests for the prefix "download-"
    // that replacement names carry.
    EXPECT_EQ(path.filename().string().rfind("download-", 0), 0u) << url;
  }
  // Five addresses give at least five replacement lines. The lower bound leaves room for a name
  // being worked out more than once.
  EXPECT_GE(log.Count("Unsafe download file name replaced by "), 5u);
}

// Passwords and signed queries of addresses never reach the log, at any level
// and whatever form the address has.
TEST_F(UpdateManagerTest, AddressesReachTheLogWithoutSecrets) {
  // The part before @ holds a user name and a password. The expected log lines below keep the user
  // name and drop only the password.
  const std::string authority = "alice:s3cret@127.0.0.1:" + std::to_string(mServer.Port());
  PublishInstaller("signed", "1.2", "http://" + authority + "/files/missing.exe?token=t0k3n", "x");
  FixtureResponse gone;
  gone.mStatus = 404;
  gone.mBody = "gone";  // the fixture's own 404 body would repeat the target
  mServer.Serve("/files/missing.exe?token=t0k3n", gone);
  // This address starts with // and has no scheme, so masking that relies on finding "http:" would
  // miss its password. The product is never downloaded; its lines come from reading the
  // description alone.
  PublishInstaller("relative", "1.2", "//" + authority + "/files/patch.zip", "x", {{"a.exe", "audio", "hash-a", "a"}});
  // Capturing starts before the manager exists, so the lines written while the products are added
  // are covered as well as those of the download.
  Morvane::Test::LogCapture log;
  CreateManager();
  mManager->AddProduct(LocalFields("signed"));
  mManager->AddProduct(LocalFields("relative"));
  EXPECT_TRUE(mManager->GetProduct(Key("relative")).mInstaller.IsPatchInstall());
  ASSERT_TRUE(mManager->LaunchDownload(Key("signed"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("signed", DownloadError));

  const std::string port = std::to_string(mServer.Port());
  // These positive checks give the two negative ones below their meaning: they prove that the
  // addresses were logged in several places. Without them, a log that never mentioned an address
  // would pass too.
  for (const std::string& expected :
       std::vector<std::string>{"\n  URL:            //alice@127.0.0.1:" + port + "/files/patch.zip\n",
                                "\n  URL:            http://alice@127.0.0.1:" + port + "/files/missing.exe\n",
                                "Force patch install for zip //alice@127.0.0.1:" + port + "/files/patch.zip",
                                "Request /files/missing.exe failed,",
                                "Download start http://alice@127.0.0.1:" + port + "/files/missing.exe"})
    EXPECT_TRUE(log.Contains(expected)) << expected << "\n" << log.Text();
  EXPECT_FALSE(log.Contains("s3cret")) << log.Text();
  EXPECT_FALSE(log.Contains("t0k3n")) << log.Text();
  // The request itself kept the query and the credentials.
  ASSERT_FALSE(mServer.Requests().empty());
  // The last request is the failed download. Its target still has the token, and the credentials
  // went into the Authorization header, so the masking touches the log text and not the address
  // used for the request.
  EXPECT_EQ(mServer.Requests().back().mTarget, "/files/missing.exe?token=t0k3n");
  EXPECT_FALSE(mServer.Requests().back().Header("Authorization").empty());
}

// Without a usable Downloads folder nothing is downloaded anywhere (a relative
// or empty folder would be the process's current folder).
struct NoDownloadsCase {
  // It becomes the last part of the test's name through the lambda of the instantiation, so it
  // must be unique and consist of characters GoogleTest accepts there.
  const char* mName;
  const char* mHome;       // nullptr: unset
  const char* mDownloads;  // nullptr: unset
  const char* mLogLine;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a case would be printed as raw bytes.
void PrintTo(const NoDownloadsCase& c, std::ostream* out) { *out << c.mName; }

// The parameter is mixed in through WithParamInterface because the fixture class already brings
// the test base class with it.
class NoDownloadFolderTest : public Morvane::Test::ManagerFixture,
                             public ::testing::WithParamInterface<NoDownloadsCase> {};

TEST_P(NoDownloadFolderTest, LaunchFailsAndNothingIsFetched) {
  const NoDownloadsCase& c = GetParam();
  // The environment has to be settled before CreateManager, since the error line about the folder
  // is already in the log when that call returns. Unset and set to an empty text are different
  // states, hence the null pointers.
  for (const auto& [name, value] : {std::pair{"HOME", c.mHome}, std::pair{"UPDATER_FOLDER_DOWNLOADS", c.mDownloads}})
    value ? mEnvironment.Set(name, value) : mEnvironment.Unset(name);
  // Desktop settings under this folder can name a Downloads folder of their own. A value inherited
  // from the session running the tests could otherwise supply one and change the outcome.
  mEnvironment.Unset("XDG_CONFIG_HOME");
  PublishInstaller("demo", "1.2", "setup.exe", "installer");
  Morvane::Test::LogCapture log;
  CreateManager();
  EXPECT_TRUE(mManager->DownloadFolder().empty());
  EXPECT_EQ(log.CountMessages("update_manager", CLog::Error, c.mLogLine), 1u) << log.Text();
  mManager->AddProduct(LocalFields("demo"));
  // The path stays empty and doesn't fall back to a bare "setup.exe", which would point into the
  // current folder of the process.
  EXPECT_TRUE(mManager->GetProduct(Key("demo")).mInstaller.mInstallerPath.empty());
  EXPECT_FALSE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  EXPECT_EQ(
      log.CountMessages("update_manager", CLog::Error, "Can't launch download for demo: no usable Downloads folder"),
      1u)
      << log.Text();
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::NoDownloadFolder);
  // Requests for the description are allowed. Only targets that start with /files/ would mean that
  // an installer was fetched.
  for (const auto& request : mServer.Requests()) EXPECT_EQ(request.mTarget.rfind("/files/", 0), std::string::npos);
}

// In RelativeHome the folder is derived from HOME, so "home" gives "home/Downloads" in the
// message. In RelativeSetting the value "dl" is used although HOME is absolute: a setting that
// can't be used is an error and doesn't fall back to the home folder.
INSTANTIATE_TEST_SUITE_P(Environments, NoDownloadFolderTest,
                         ::testing::Values(NoDownloadsCase{"NoHome", nullptr, nullptr, "No usable Downloads folder"},
                                           NoDownloadsCase{
                                               "RelativeHome", "home", nullptr,
                                               "No usable Downloads folder: not an absolute path: home/Downloads"},
                                           NoDownloadsCase{"RelativeSetting", "/nonexistent-home", "dl",
                                                           "No usable Downloads folder: not an absolute path: dl"}),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(UpdateManagerTest, ForcedLaunchAtUpToDateDeletesEarlierFiles) {
  PublishInstaller("demo", "1.2", "setup.exe", "new installer");
  CreateManager();
  ProductDescription local = LocalFields("demo");
  // The local version equals the published 1.2, which makes the product up to date. In that status
  // a resuming launch is refused, while a forced one is accepted.
  local.mVersion = "1.2";
  mManager->AddProduct(local);
  ASSERT_EQ(Status("demo"), UpToDate);

  Morvane::Test::LogCapture log;
  EXPECT_FALSE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  EXPECT_TRUE(log.Contains(" Attempt to launch download for demo (soft/demo) but status is up-to-date"));

  const std::string stale = (mDownloads / "setup.exe").string();
  // The stale text and the new installer are both 13 bytes long. A comparison of sizes, together
  // with the confirm file, would take the old file for a finished download.
  WriteAt(stale, "stale partial");
  WriteAt(stale + ".confirm", "{}");
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  // This is checked before any poll. The confirm file of a new download is written during
  // PollProducts, so its absence here shows that the launch removed the old one.
  EXPECT_FALSE(fs::exists(stale + ".confirm"));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  EXPECT_EQ(TempFolder::ReadFile(stale), "new installer");
}

TEST_F(UpdateManagerTest, DownloadErrorIsCancelledAndRestarted) {
  FixtureResponse broken;
  broken.mStatus = 500;
  const std::string body = "installer body";
  PublishInstaller("demo", "1.2", "setup.exe", body);
  // Only the first request gets status 500. The next one gets the published body, so the second
  // launch can succeed without changing the server in between.
  mServer.ServeOnce("/files/setup.exe", broken);
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  // A resuming launch is accepted straight from DownloadError. The caller doesn't have to cancel
  // the failed download first.
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
}

TEST_F(UpdateManagerTest, LaunchInstallOnlyFromAvailableInstallerOrAfterInstallError) {
  PublishInstaller("demo", "1.2", "setup.exe", "x");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  // GetProduct returns the manager's own record and no copy. Writing the status through this
  // reference puts the product into a state without a real download, and later changes by the
  // manager can be read through it.
  Installer& installer = mManager->GetProduct(Key("demo")).mInstaller;
  installer.mProductStatus = DownloadInProgress;
  Morvane::Test::LogCapture log;
  EXPECT_FALSE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));
  EXPECT_TRUE(log.Contains("Attempt to launch installer for demo (demo) but installer is not available."));
  EXPECT_EQ(Status("demo"), DownloadInProgress);
  EXPECT_FALSE(mManager->LaunchInstall(Key("nobody"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                       kEveryComponent));

  // The launch below passes kDefaultTargetFolder, and the manager then takes the folder from the
  // description, which is why mTargetFolder is expected to be /opt/default.
  mManager->GetProduct(Key("demo")).mDescription.mDefaultTargetFolder = "/opt/default";
  installer.mProductStatus = InstallError;
  // InstallError is the second status from which an install may start. The call only stores its
  // arguments in the record and sets InstallerStart; no poll follows, so no installer process is
  // started here.
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kInteractiveInstall, "/LOG", kDefaultTargetFolder, "patch"));
  EXPECT_EQ(Status("demo"), InstallerStart);
  EXPECT_FALSE(installer.mSilent);
  EXPECT_EQ(installer.mInstallerArguments, "/LOG");
  EXPECT_EQ(installer.mTargetFolder, "/opt/default");
  EXPECT_EQ(installer.mKindFilter, "patch");
}

// Each operation on a product the manager does not know refuses, with the
// one line that names the operation (a cancel stops first, so its line is the stop's).
TEST_F(UpdateManagerTest, UnknownProductIsRefusedWithTheOperationsLine) {
  PublishInstaller("demo", "1.2", "setup.exe", "x");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  // Kept for the last check: a refused operation must not touch the product that the manager does
  // know.
  const uint32_t before = Status("demo");
  struct Case {
    const char* mOperation;
    std::function<bool()> mCall;
    int mLevel;
    const char* mLine;
  };
  const ProductKey nobody = Key("nobody");
  const Case cases[] = {
      {"LaunchDownload",
       [&] { return mManager->LaunchDownload(nobody, kForceDownload, kWholeDownload, kWholeDownload); }, CLog::Error,
       "Could not find product info for nobody while launching download"},
      {"StopDownload", [&] { return mManager->StopDownload(nobody); }, CLog::Error,
       "Could not find product info for nobody while stopping download"},
      {"CancelDownload", [&] { return mManager->CancelDownload(nobody); }, CLog::Error,
       "Could not find product info for nobody while stopping download"},
      {"LaunchInstall",
       [&] {
         return mManager->LaunchInstall(nobody, kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                        kEveryComponent);
       },
       CLog::Warning, "Could not find product info for nobody while launching install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mOperation);
    // A new capture for each case keeps the count of exactly one line per operation. With a shared
    // one, CancelDownload would also see the line of StopDownload, which has the same text.
    Morvane::Test::LogCapture log;
    EXPECT_FALSE(c.mCall());
    EXPECT_EQ(log.CountMessages("update_manager", c.mLevel, c.mLine), 1u) << log.Text();
    // The general line for a missing product must not appear next to the specific one, so each
    // refusal is reported once.
    EXPECT_EQ(log.Count("product info not found"), 0u) << log.Text();
  }
  EXPECT_EQ(Status("demo"), before);
}

TEST_F(UpdateManagerTest, StopAtInterruptedGivesPaused) {
  FixtureResponse cut;
  const std::string body(200000, 'z');
  cut.mBody = body;
  // The answer breaks off after 100000 of 200000 bytes, and only for the first request. That
  // leaves a real partial file for the resume below.
  cut.mCutAfter = 100000;
  PublishInstaller("demo", "1.2", "setup.exe", body);
  mServer.ServeOnce("/files/setup.exe", cut);
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadInterrupted));
  EXPECT_TRUE(mProgress.back().mInterrupted);
  ASSERT_TRUE(mManager->StopDownload(Key("demo")));
  EXPECT_EQ(Status("demo"), DownloadPaused);
  // A resume starts where the partial file ends.
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  const auto requests = mServer.Requests();
  // The request goes back 32768 bytes from the 100000 received, so it asks for bytes=67232- and
  // fetches the tail of the partial file a second time.
  EXPECT_EQ(requests.back().Header("Range"), "bytes=" + std::to_string(100000 - 32768) + "-");
}

TEST_F(UpdateManagerTest, IdleDownloaderProducesNoEvent) {
  PublishInstaller("demo", "1.2", "setup.exe", "x");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  // The product's downloader was never started: it is Idle.
  mManager->GetProduct(Key("demo")).mInstaller.mProductStatus = DownloadInProgress;
  ASSERT_EQ(mManager->GetProduct(Key("demo")).mDownloader->mStatus.load(), DownloadStatus::Idle);
  // The two lists are added up so that an event of either kind, a status change or a progress
  // report, makes the sum differ.
  const size_t before = mChanged.size() + mProgress.size();
  for (int i = 0; i < 5; ++i) mManager->PollProducts();
  EXPECT_EQ(Status("demo"), DownloadInProgress);
  EXPECT_EQ(mChanged.size() + mProgress.size(), before);
}

// The cause of a failed run travels with the product until the next run.
TEST_F(UpdateManagerTest, FailedInstallCarriesTheInstallerExitCodeUntilTheNextLaunch) {
  const FakeProgram program(mFolder / "installer", 5);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  // A default Failure stands for no failure, and a product that was added without trouble carries
  // exactly that.
  EXPECT_EQ(FailureOf("demo"), Morvane::UpdateManager::Failure{});
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("demo", InstallError, true));
  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_FALSE(mFinished[0].mSuccess);
  // The refresh after the run keeps the cause.
  EXPECT_EQ(FailureOf("demo"), (Morvane::UpdateManager::Failure{FailureReason::InstallerExitCode, 5}));

  // After the failed install the status is InstallError, and a forced download is accepted from
  // there. The cause is cleared by the launch itself, as the check follows without a poll.
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  EXPECT_EQ(FailureOf("demo"), Morvane::UpdateManager::Failure{});
}

TEST_F(UpdateManagerTest, ServerThatCannotBeReachedIsTheCause) {
  std::string gone;
  {
    FixtureServer server;
    // The address is taken from a server that goes away at the end of this block, so it is well
    // formed but nobody answers there.
    gone = server.Url("");
  }
  // The manager is built directly because it has to be given the address of the closed server
  // instead of the fixture's running one.
  mManager = std::make_unique<Morvane::UpdateManager::UpdateManager>("", gone,
                                                                     Morvane::UpdateManager::UpdateManager::Headers{});
  mManager->AddProduct(LocalFields("demo"));
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::ServerUnreachable);
}

TEST_F(UpdateManagerTest, InstallerThatCannotBeFetchedEndsInDownloadError) {
  PublishInstaller("demo", "1.2", "ftp://127.0.0.1/setup.exe", "installer");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", DownloadError));
  EXPECT_EQ(DistinctStatuses().back(), DownloadError);
  // An address the downloader can't fetch ends with the same reason as a server that doesn't
  // answer, so the reason alone doesn't tell the two apart.
  EXPECT_EQ(FailureOf("demo").mReason, FailureReason::ServerUnreachable);
  EXPECT_FALSE(fs::exists(mDownloads / "setup.exe"));
}

TEST_F(UpdateManagerTest, ConfirmFileThatCannotBeWrittenEndsInDownloadError) {
  PublishInstaller("demo", "1.2", "setup.exe", "installer");
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ProductInfo& product = mManager->GetProduct(Key("demo"));
  // The test waits for the downloader itself and not with PollUntil. A poll would see the finished
  // download and write the confirm file before the folder below could take its place.
  product.mDownloader->Wait();
  ASSERT_EQ(product.mDownloader->mStatus.load(), DownloadStatus::Complete);
  // A folder where the confirm file should go makes the write fail.
  fs::create_directory(product.mInstaller.mInstallerPath.string() + ".confirm");
  Morvane::Test::LogCapture log;
  EXPECT_NO_THROW(mManager->PollProducts());
  // The bytes arrived completely, yet the product ends in DownloadError: a download counts as
  // available only once its confirm file is written.
  EXPECT_EQ(Status("demo"), DownloadError);
  EXPECT_TRUE(log.Contains("Could not write confirm file for demo"));
}

TEST_F(UpdateManagerTest, UnknownProductInResultQueueStopsTheTick) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()));
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kResumeDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));

  Installer stranger;
  stranger.mKey = Key("stranger");
  stranger.mProductStatus = InstallComplete;
  // The manager uses this same instance, so the job pushed here and the one from PollProducts
  // share one queue and one result queue.
  auto* thread = InstallThread::Instance();
  // Jobs with a status the worker does not run come back unchanged, in order.
  ASSERT_TRUE(thread->Push(&stranger));
  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  mManager->PollProducts();  // pushes demo behind the stranger
  // The worker sets demo's status before it hands the job back: wait until
  // both jobs are in the result queue.
  ASSERT_TRUE(WaitUntil([&] { return thread->FinishedCount() == 2; })) << thread->FinishedCount();

  Morvane::Test::LogCapture log;
  // The first call takes the stranger's result, logs it and returns, leaving demo's result in the
  // queue. The second call picks that up, so an unknown job delays the others by one tick but
  // doesn't lose them.
  mManager->ProcessCompletedInstalls();
  EXPECT_TRUE(log.Contains(" Could not find product information for stranger to process completed installer"));
  EXPECT_TRUE(mFinished.empty());
  mManager->ProcessCompletedInstalls();
  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_EQ(mFinished[0].mId, "demo");
  EXPECT_TRUE(program.WasRun());
}

}  // namespace

namespace {

using UpdateManagerComponentTest = Morvane::Test::ManagerFixture;

// Writes an information file whose second line is the installed hash.
void WriteInfo(const fs::path& folder, const std::string& kind, const std::string& installedHash) {
  WriteAt(folder / "Install" / (kind + ".info"), "first line\r\n" + installedHash + "\r\n");
}

TEST_F(UpdateManagerComponentTest, ComponentInstallSkipsWhatIsUpToDate) {
  const FakeProgram a(mFolder / "a", 0), c(mFolder / "c", 0);
  PublishComponents("suite", "2.0",
                    {{"a.exe", "audio", "hash-a2", TempFolder::ReadFile(a.Path())},
                     {"b.exe", "video", "hash-b2", "never fetched"},
                     {"c.exe", "tools", "hash-c2", TempFolder::ReadFile(c.Path())}});
  const fs::path prefs = mFolder.Path() / "prefs";
  // The installed hash equals the published one, so this component needs nothing. The other two
  // have no information file and are fetched and run.
  WriteInfo(prefs, "video", "hash-b2");  // already installed
  CreateManager();
  ProductDescription local = LocalFields("suite");
  local.mPrefsPath = prefs.string();
  local.mVersion = "1.0";
  mManager->AddProduct(local);
  ProductInfo& product = mManager->GetProduct(Key("suite"));
  // The components keep the order in which they were published, so index 1 below is the video
  // component.
  ASSERT_EQ(product.mInstaller.mComponents.size(), 3u);
  EXPECT_EQ(product.mInstaller.mComponents[1].state, UpToDate);
  ASSERT_TRUE(product.mInstaller.IsPatchInstall());

  ASSERT_TRUE(mManager->LaunchDownload(Key("suite"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("suite", InstallerAvailable));
  for (const auto& request : mServer.Requests()) EXPECT_NE(request.mTarget, "/files/b.exe");
  EXPECT_TRUE(fs::exists(mDownloads / "a.exe.confirm"));
  EXPECT_TRUE(fs::exists(mDownloads / "c.exe.confirm"));
  EXPECT_FALSE(fs::exists(mDownloads / "b.exe"));

  ASSERT_TRUE(mManager->LaunchInstall(Key("suite"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  PollUntil("suite", InstallComplete);
  EXPECT_EQ(a.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  EXPECT_EQ(c.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
}

// Components whose hashes ask for the installer ("unused") or for a silent
// component install ("force"): the download chose the installer, so the
// silent install runs it, not an empty component install.
struct InstallRouteCase {
  const char* mName;
  // The word is published in place of a component's hash, for both components of the release.
  const char* mHash;
};

void PrintTo(const InstallRouteCase& c, std::ostream* out) { *out << c.mName; }

class InstallRouteTest : public Morvane::Test::ManagerFixture,
                         public ::testing::WithParamInterface<InstallRouteCase> {};

TEST_P(InstallRouteTest, SilentInstallRunsWhatTheDownloadFetched) {
  const FakeProgram program(mFolder / "installer", 0);
  PublishInstaller("demo", "1.2", "setup.exe", TempFolder::ReadFile(program.Path()),
                   {{"audio.exe", "audio", GetParam().mHash, "audio component"},
                    {"video.exe", "video", GetParam().mHash, "video component"}});
  CreateManager();
  mManager->AddProduct(LocalFields("demo"));
  ASSERT_TRUE(mManager->LaunchDownload(Key("demo"), kForceDownload, kWholeDownload, kWholeDownload));
  ASSERT_TRUE(PollUntil("demo", InstallerAvailable));
  std::vector<std::string> files;
  // Requests for the description are filtered out. The comparison below then shows that the
  // installer was fetched once and neither component at all.
  for (const auto& request : mServer.Requests())
    if (request.mTarget.rfind("/files/", 0) == 0) files.push_back(request.mTarget);
  EXPECT_EQ(files, std::vector<std::string>{"/files/setup.exe"});

  ASSERT_TRUE(mManager->LaunchInstall(Key("demo"), kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
                                      kEveryComponent));
  ASSERT_TRUE(PollUntil("demo", UpToDate, true));
  EXPECT_EQ(program.Runs(), (Runs{{"/VERYSILENT", "/NORESTART"}}));
  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_TRUE(mFinished[0].mSuccess);
}

INSTANTIATE_TEST_SUITE_P(Hashes, InstallRouteTest,
                         ::testing::Values(InstallRouteCase{"Unused", "unused"}, InstallRouteCase{"Force", "force"}),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(UpdateManagerComponentTest, PreferencesFolderWinsOverSharedFolder) {
  PublishComponents("suite", "2.0", {{"a.exe", "audio", "hash-a2", "x"}});
  const fs::path prefs = mFolder.Path() / "prefs";
  const fs::path shared = mProgramData / "Morvane" / "Shared";
  WriteInfo(prefs, "audio", "from-prefs");
  WriteInfo(shared, "audio", "from-shared");
  CreateManager();
  ProductDescription local = LocalFields("suite");
  local.mPrefsPath = prefs.string();
  mManager->AddProduct(local);
  const InstallerComponent& fromPrefs = mManager->GetProduct(Key("suite")).mInstaller.mComponents.at(0);
  EXPECT_EQ(fromPrefs.installedHash, "from-prefs");
  EXPECT_FALSE(fromPrefs.shared);

  // With the information file in the preferences folder gone, the refresh reads the one in the
  // shared folder. The component is looked up again afterwards, as the refresh may rebuild the
  // list.
  fs::remove_all(prefs);
  mManager->RefreshProduct(Key("suite"));
  const InstallerComponent& fromShared = mManager->GetProduct(Key("suite")).mInstaller.mComponents.at(0);
  EXPECT_EQ(fromShared.installedHash, "from-shared");
  EXPECT_TRUE(fromShared.shared);
  // Being shared affects where the installed hash is read. The component's own download still goes
  // to the download folder.
  EXPECT_EQ(fromShared.localPath, mDownloads / "a.exe");
}

// A kind names the component's information file; a kind that is not a plain
// file name would read a file elsewhere, so its component is left out.
TEST_F(UpdateManagerComponentTest, KindThatIsNotAPlainFileNameSkipsItsComponent) {
  const fs::path prefs = mFolder.Path() / "prefs";
  // What "../evil" would read: a hash that makes the component look installed.
  WriteAt(prefs / "evil.info", "first line\nhash-bad\n");
  // The length is given for the entry with the zero byte because a plain literal would end there
  // and become "evil", an acceptable name. With 6 the string keeps all of e, v, i, l, the zero
  // byte and x.
  const std::string kinds[] = {"../evil", "..", "a/b", "a\\b", "c:evil", std::string("evil\0x", 6), "tab\tkind"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    PublishComponents("suite", "2.0", {{"good.exe", "audio", "hash-a", "a"}, {"bad.exe", kind, "hash-bad", "b"}});
    Morvane::Test::LogCapture log;
    CreateManager();
    ProductDescription local = LocalFields("suite");
    local.mPrefsPath = prefs.string();
    mManager->AddProduct(local);
    const auto& components = mManager->GetProduct(Key("suite")).mInstaller.mComponents;
    // Only the bad component is dropped. The good one published next to it must remain, so one
    // unusable kind doesn't cost the whole release.
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].kind, "audio");
    EXPECT_EQ(log.CountMessages("update_manager", CLog::Warning,
                                "Component bad.exe skipped: its kind is not a plain file name"),
              1u)
        << log.Text();
  }
}

TEST_F(UpdateManagerComponentTest, UninstallLeavingProductUpToDateReportsFailure) {
  PublishInstaller("demo", "1.2", "setup.exe", "x");
  const FakeProgram uninstaller(mFolder / "uninstall", 0);
  CreateManager();
  ProductDescription local = LocalFields("demo");
  local.mVersion = "1.2";
  local.mUninstallers = {uninstaller.Path()};
  mManager->AddProduct(local);
  ASSERT_EQ(Status("demo"), UpToDate);
  // The uninstall is started by setting the status directly, and the next poll hands the job to
  // the install thread.
  mManager->GetProduct(Key("demo")).mInstaller.mProductStatus = UninstallerStart;
  mManager->PollProducts();
  EXPECT_EQ(Status("demo"), UninstallInProgress);
  ASSERT_TRUE(PollUntil("demo", UpToDate, true));
  EXPECT_EQ(uninstaller.Runs(), Runs{{}});  // the uninstaller ran once, without the silent switches
  ASSERT_EQ(mFinished.size(), 1u);
  EXPECT_TRUE(mFinished[0].mUninstall);
  // The uninstaller exits with 0, yet the result is a failure. The refresh after the run still
  // finds version 1.2 installed, and that status decides the outcome, not the exit code.
  EXPECT_FALSE(mFinished[0].mSuccess);
}

}  // namespace
