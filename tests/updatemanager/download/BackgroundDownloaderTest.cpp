#include "download/BackgroundDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "DownloaderFixture.h"
#include "Eventually.h"
#include "FixtureServer.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "LogText.h"
#include "NginxServer.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "download/DownloadVerification.h"
#include "net/RetryAfter.h"

namespace fs = boost::filesystem;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::NginxServer;
using Morvane::Test::Pattern;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

FixtureResponse Serving(const std::string& body) {
  FixtureResponse response;
  response.mBody = body;
  response.mHonourRange = true;
  return response;
}

using Morvane::Test::Eventually;

using DownloaderTest = Morvane::Test::DownloaderFixture;

// --- Where a transfer starts -------------------------------------------------

enum class Disk { None, Prefix, Junk };

struct PositionCase {
  const char* mName;
  size_t mBodySize;
  Disk mDisk;
  size_t mDiskSize;
  int64_t mMessageStart;
  bool mAsComponent;   // A list keeps the caller's starting position.
  bool mRangeIgnored;  // The server answers every request with the whole file (200).
  const char* mRange;
  const char* mLogged;
};

const char kWholeBody[] = "Download from the start: the server sent the whole file";

const PositionCase kPositionCases[] = {
    {"Fresh", 50000, Disk::None, 0, 0, false, false, "", nullptr},
    {"Resume100000", 150000, Disk::Prefix, 100000, 100000, false, false, "bytes=67232-", "Download (resume)"},
    {"ResumeTakesSizeFromDisk", 150000, Disk::Prefix, 100000, 0, false, false, "bytes=67232-", "Download (resume)"},
    {"Resume20000FromZero", 30000, Disk::Junk, 20000, 20000, false, false, "", "Download (resume)"},
    {"ResumeAt32768FromZero", 40000, Disk::Prefix, 32768, 32768, false, false, "", "Download (resume)"},
    {"ResumeAt32769", 40000, Disk::Prefix, 32769, 32769, false, false, "bytes=1-", "Download (resume)"},
    {"RestartOnWrongSize", 30000, Disk::Junk, 5000, 0, true, false, "", "Download (restart)"},
    {"FreshRangeIgnored", 50000, Disk::None, 0, 0, false, true, "", nullptr},
    {"ResumeRangeIgnored", 150000, Disk::Prefix, 100000, 100000, false, true, "bytes=67232-", kWholeBody},
    // The whole file is shorter than what lay on disk: nothing of the old bytes stays.
    {"ResumeRangeIgnoredOverLongerFile", 30000, Disk::Junk, 100000, 100000, false, true, "bytes=67232-", kWholeBody},
    {"ComponentResumeRangeIgnored", 150000, Disk::Prefix, 100000, 100000, true, true, "bytes=67232-", kWholeBody},
};

void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.mName; }

class DownloadPositionTest : public DownloaderTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(DownloadPositionTest, FetchesTheRightRangeAndEndsWithTheWholeFile) {
  const PositionCase& c = GetParam();
  const std::string body = Pattern(c.mBodySize);
  FixtureResponse response = Serving(body);
  response.mHonourRange = !c.mRangeIgnored;
  mServer.Serve("/files/setup.exe", response);
  DownloadMessage message = Message("/files/setup.exe", body);
  message.mStartingPosition = c.mMessageStart;
  // A second name for the same file shows whether it was rewritten in place or replaced.
  const std::string link = mFolder / "link";
  if (c.mDisk != Disk::None) {
    const std::string old = c.mDisk == Disk::Prefix ? body.substr(0, c.mDiskSize) : std::string(c.mDiskSize, 'z');
    mFolder.WriteFile("setup.exe", old);
    fs::create_hard_link(message.mFilePath, link);
  }

  const DownloadStatus status = c.mAsComponent ? RunComponents({message}) : RunSingle(message);

  EXPECT_EQ(status, DownloadStatus::Complete);
  EXPECT_EQ(TempFolder::ReadFile(message.mFilePath), body);
  EXPECT_EQ(RangesRequested(), std::vector<std::string>{c.mRange});
  EXPECT_EQ(mDownloader.mTotalLenght, static_cast<int64_t>(body.size()));
  EXPECT_EQ(mDownloader.mSize, static_cast<int64_t>(body.size()));
  EXPECT_EQ(c.mAsComponent ? mDownloader.mComponentChecksums[0] : mDownloader.mChecksum, Md5Of(body));
  EXPECT_EQ(c.mAsComponent ? mDownloader.mComponentExtensions[0] : mDownloader.mDownloadExtension, ".exe");
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), 1.0);
  EXPECT_EQ(mLog.Count("Download start " + message.mUrl), 1u);
  if (c.mLogged) {
    EXPECT_TRUE(mLog.Contains(c.mLogged));
  }
  EXPECT_EQ(mLog.Contains("Download (restart)"), c.mDisk == Disk::Junk && c.mAsComponent);
  EXPECT_EQ(mLog.Contains(kWholeBody), c.mRangeIgnored && *c.mRange != '\0');
  if (c.mDisk == Disk::Junk) {
    const bool replaced = c.mAsComponent;
    EXPECT_EQ(TempFolder::ReadFile(link) == body, !replaced);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadPositionTest, ::testing::ValuesIn(kPositionCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- How a transfer ends -------------------------------------------------------

struct EndCase {
  const char* mName;
  std::function<FixtureResponse(const std::string& body)> mScript;
  size_t mDiskPrefix;  // Bytes of the body already on disk (the message resumes them).
  std::function<void(DownloadMessage&, const std::string& body)> mAdjust;
  DownloadStatus mStatus;
  bool mFileKept;
  const char* mLogged;
  FailureReason mReason = FailureReason::None;  // Read when mStatus is Failed.
};

const size_t kBodySize = 50000;

FixtureResponse Status(int status) {
  FixtureResponse response;
  response.mStatus = status;
  response.mBody = "<html>no</html>";
  return response;
}

const EndCase kEndCases[] = {
    {"NotFound", [](const std::string&) { return Status(404); }, 0, nullptr, DownloadStatus::Failed, true,
     "Download unknown error (size: 0)", FailureReason::ServerUnreachable},
    {"ServerError", [](const std::string&) { return Status(500); }, 0, nullptr, DownloadStatus::Failed, true,
     "Download unknown error (size: 0)", FailureReason::ServerUnreachable},
    {"NotFoundWith32768Written", [](const std::string&) { return Status(404); }, 65536, nullptr, DownloadStatus::Failed,
     true, "Download unknown error (size: 32768)", FailureReason::ServerUnreachable},
    {"NotFoundWith32769Written", [](const std::string&) { return Status(404); }, 65537, nullptr,
     DownloadStatus::Interrupted, true, "Download unknown error (size: 32769)"},
    {"CutEarly",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mCutAfter = 100;
       return r;
     },
     0, nullptr, DownloadStatus::Interrupted, true, "Download in progress, connection interrupted"},
    {"CutWhileResuming",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mCutAfter = 10;
       return r;
     },
     40000, nullptr, DownloadStatus::Interrupted, true, "Download in progress, connection interrupted"},
    {"FewerBytesThanAnnounced",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mHeaders = {{"Content-Length", std::to_string(body.size() + 1000)}};
       r.mCutAfter = static_cast<int64_t>(body.size());
       return r;
     },
     0, nullptr, DownloadStatus::Interrupted, true, "Download in progress, connection interrupted"},
    {"StalledUntilTimeout",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mStallAfter = 20000;
       return r;
     },
     0, nullptr, DownloadStatus::Interrupted, true, nullptr},
    {"MoreBytesThanAnnounced",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mHeaders = {{"Content-Length", "40000"}};
       return r;
     },
     0, [](DownloadMessage& m, const std::string& body) { m.mExpectedChecksum = Md5Of(body.substr(0, 40000)); },
     DownloadStatus::Complete, true, nullptr},
    {"NoContentLength",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mContentLength = false;
       return r;
     },
     0, nullptr, DownloadStatus::Complete, true, "Invalid expected size for "},
    {"NoContentLengthWhileResuming",
     [](const std::string& body) {
       FixtureResponse r = Serving(body);
       r.mContentLength = false;
       return r;
     },
     40000, nullptr, DownloadStatus::Complete, true, "Invalid expected size for "},
    {"ChecksumMismatch", Serving, 0,
     [](DownloadMessage& m, const std::string&) { m.mExpectedChecksum = Md5Of("other"); }, DownloadStatus::Failed,
     false, "Bad checksum for ", FailureReason::FileDamaged},
    {"UpperCaseChecksum", Serving, 0,
     [](DownloadMessage& m, const std::string& body) {
       m.mExpectedChecksum = Md5Of(body);
       for (char& c : m.mExpectedChecksum) c = static_cast<char>(std::toupper(c));
     },
     DownloadStatus::Failed, false, "Download failed, remove file ", FailureReason::FileDamaged},
    {"NoExpectedChecksum", Serving, 0, [](DownloadMessage& m, const std::string&) { m.mExpectedChecksum.clear(); },
     DownloadStatus::Failed, false, "Can't verify download.", FailureReason::FileDamaged},
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.mName; }

class DownloadEndTest : public DownloaderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DownloadEndTest, EndsInTheRightStatus) {
  const EndCase& c = GetParam();
  const std::string body = Pattern(kBodySize);
  mServer.Serve("/files/setup.exe", c.mScript(body));
  DownloadMessage message = Message("/files/setup.exe", body);
  if (c.mDiskPrefix > 0) {
    mFolder.WriteFile("setup.exe",
                      c.mDiskPrefix <= body.size() ? body.substr(0, c.mDiskPrefix) : Pattern(c.mDiskPrefix));
  }
  message.mStartingPosition = static_cast<int64_t>(c.mDiskPrefix);
  if (c.mAdjust) c.mAdjust(message, body);

  EXPECT_EQ(RunSingle(message), c.mStatus);
  EXPECT_EQ(mDownloader.mFailureReason, c.mStatus == DownloadStatus::Failed ? c.mReason : FailureReason::None);
  EXPECT_EQ(fs::exists(message.mFilePath), c.mFileKept);
  if (c.mLogged) {
    EXPECT_TRUE(mLog.Contains(c.mLogged)) << c.mLogged;
  }
  if (c.mStatus == DownloadStatus::Complete) {
    EXPECT_EQ(mDownloader.mChecksum, message.mExpectedChecksum);
    EXPECT_EQ(ComputeFileChecksum(message.mFilePath), message.mExpectedChecksum);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// Larger on disk than on the server: the resumed range lies past its end, the
// server answers 416, and the partial file stays.
// On a resume the part kept on disk counts: it is digested from the file,
// not taken on trust, so a damaged one fails the download.
TEST_F(DownloaderTest, DamagedKeptPartOfAResumeFailsTheChecksum) {
  const std::string body = Pattern(200000);
  mServer.Serve("/files/setup.exe", Serving(body));
  DownloadMessage message = Message("/files/setup.exe", body);
  std::string kept = body.substr(0, 100000);
  kept[5] = static_cast<char>(kept[5] ^ 0x55);
  mFolder.WriteFile("setup.exe", kept);
  message.mStartingPosition = static_cast<int64_t>(kept.size());

  EXPECT_EQ(RunSingle(message), DownloadStatus::Failed);
  EXPECT_EQ(RangesRequested(), std::vector<std::string>{"bytes=67232-"});
  EXPECT_EQ(mDownloader.mChecksum, Md5Of(kept.substr(0, 67232) + body.substr(67232)));
  EXPECT_TRUE(mLog.Contains("Bad checksum for "));
  EXPECT_FALSE(fs::exists(message.mFilePath));
}

// The expected digests are the server's text: a hostile one reaches the
// variable dumps of the start and of the refusal escaped.
TEST_F(DownloaderTest, HostileExpectedDigestsCannotForgeALogLine) {
  const std::string body = Pattern(30000);
  mServer.Serve("/files/setup.exe", Serving(body));
  DownloadMessage message = Message("/files/setup.exe", body);
  message.mExpectedChecksum = Morvane::Test::kHostileLogText;
  message.mExpectedSha256 = Morvane::Test::kHostileLogText;
  EXPECT_EQ(RunSingle(message), DownloadStatus::Failed);
  EXPECT_EQ(mLog.Count("[LOG] ## inMsg.mExpectedChecksum = " + LogText(Morvane::Test::kHostileLogText)), 2u)
      << mLog.Text();
  EXPECT_EQ(Morvane::Test::RawHostileLines(mLog), std::vector<std::string>());
}

// A busy answer (429, 503) is no broken server: the download ends
// Interrupted whatever is on disk, keeps it, and says how long to wait;
// another error with as little on disk still fails.
TEST_F(DownloaderTest, BusyAnswerKeepsWhatIsOnDiskAndSaysHowLongToWait) {
  struct Case {
    const char* mName;
    int mStatus;
    const char* mRetryAfter;
    size_t mKept;
    DownloadStatus mEnd;
    int64_t mSeconds;
  };
  const Case cases[] = {
      {"UnavailablePartWay", 503, "3600", 100000, DownloadStatus::Interrupted, 3600},
      {"TooManyPartWay", 429, "20", 100000, DownloadStatus::Interrupted, 20},
      {"UnavailableNothingOnDisk", 503, "", 0, DownloadStatus::Interrupted, kDefaultRetryAfterSeconds},
      {"UnavailableDateInThePast", 503, "Thu, 01 Jan 1970 00:00:00 GMT", 0, DownloadStatus::Interrupted,
       kDefaultRetryAfterSeconds},
      {"OtherErrorNothingOnDisk", 500, "3600", 0, DownloadStatus::Failed, -1},
  };
  const std::string body = Pattern(200000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    FixtureResponse busy;
    busy.mStatus = c.mStatus;
    if (*c.mRetryAfter) busy.mHeaders.emplace_back("Retry-After", c.mRetryAfter);
    mServer.Serve("/files/setup.exe", busy);
    DownloadMessage message = Message("/files/setup.exe", body);
    fs::remove(message.mFilePath);
    if (c.mKept) {
      mFolder.WriteFile("setup.exe", body.substr(0, c.mKept));
      message.mStartingPosition = static_cast<int64_t>(c.mKept);
    }
    EXPECT_EQ(RunSingle(message), c.mEnd);
    EXPECT_EQ(mDownloader.mRetryAfterSeconds, c.mSeconds);
    if (c.mKept) {
      EXPECT_EQ(GetFileSize(mFolder / "setup.exe"), static_cast<int64_t>(c.mKept));
    }
  }
}

TEST_F(DownloaderTest, EveryRequestCarriesTheExtraHeaders) {
  const std::string body = Pattern(100000);
  mServer.Serve("/files/setup.exe", Serving(body));
  mDownloader.mRequestHeaders = {{"X-Update-Interactivity", "fg"}};
  ASSERT_EQ(RunSingle(Message("/files/setup.exe", body)), DownloadStatus::Complete);
  const auto requests = mServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Update-Interactivity"), "fg");
}

TEST_F(DownloaderTest, RangeBeyondTheServerFileIsInterrupted) {
  const std::string body = Pattern(30000);
  mServer.Serve("/files/setup.exe", Serving(body));
  mFolder.WriteFile("setup.exe", Pattern(100000));
  EXPECT_EQ(RunSingle(Message("/files/setup.exe", body)), DownloadStatus::Interrupted);
  EXPECT_EQ(RangesRequested(), std::vector<std::string>{"bytes=67232-"});
  EXPECT_TRUE(mLog.Contains("Download unknown error (size: 67232)"));
  EXPECT_EQ(GetFileSize(mFolder / "setup.exe"), 100000);
}

TEST_F(DownloaderTest, RefusedConnectionIsInterruptedEvenWithNothingOnDisk) {
  std::string url;
  {
    FixtureServer gone;
    url = gone.Url("/setup.exe");
  }
  DownloadMessage message = Message("/unused", "x");
  message.mUrl = url;
  EXPECT_EQ(RunSingle(message), DownloadStatus::Interrupted);
  EXPECT_TRUE(mLog.Contains("Download connection failed"));
}

TEST_F(DownloaderTest, AddressThatCannotBeParsedFailsWithoutRequest) {
  DownloadMessage message = Message("/unused", "x");
  message.mUrl = "http://127.0.0.1:1/%zz[";
  EXPECT_EQ(RunSingle(message), DownloadStatus::Failed);
  EXPECT_TRUE(mLog.Contains("Error while downloading http://127.0.0.1:1/%zz[ to \"" + message.mFilePath + "\" : "));
}

TEST_F(DownloaderTest, FileThatCannotBeCreatedFailsWithoutRequest) {
  const std::string body = Pattern(1000);
  mServer.Serve("/files/setup.exe", Serving(body));
  DownloadMessage message = Message("/files/setup.exe", body, "missing-folder/setup.exe");
  EXPECT_EQ(RunSingle(message), DownloadStatus::Failed);
  EXPECT_TRUE(mServer.Requests().empty());
  EXPECT_TRUE(mLog.Contains("Error while downloading "));
}

TEST_F(DownloaderTest, AddressWithoutSchemeIsRequestedOverHttp) {
  const std::string body = Pattern(3000);
  mServer.Serve("/files/setup.exe", Serving(body));
  DownloadMessage message = Message("/files/setup.exe", body);
  message.mUrl = "127.0.0.1:" + std::to_string(mServer.Port()) + "/files/setup.exe";
  EXPECT_EQ(RunSingle(message), DownloadStatus::Complete);
  EXPECT_EQ(TempFolder::ReadFile(message.mFilePath), body);
}

// A permalink whose file name holds an escaped delimiter or '%' is requested
// with it still escaped, so the server looks for that very name.
class EscapedPermalinkTest : public DownloaderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EscapedPermalinkTest, IsRequestedAsWritten) {
  const std::string target = std::string("/files/") + GetParam();
  const std::string body = Pattern(3000);
  mServer.Serve(target, Serving(body));
  EXPECT_EQ(RunSingle(Message(target, body)), DownloadStatus::Complete);
  ASSERT_EQ(mServer.Requests().size(), 1u);
  EXPECT_EQ(mServer.Requests()[0].mTarget, target);
  EXPECT_EQ(TempFolder::ReadFile(Message(target, body).mFilePath), body);
}

INSTANTIATE_TEST_SUITE_P(Names, EscapedPermalinkTest,
                         ::testing::Values("Setup%3F1.exe", "a%23b.exe", "a%2Fb.exe", "100%25.exe", "a%3Bb%2Cc.exe"));

TEST_F(DownloaderTest, ServerNamedExtensionIsKept) {
  const std::string body = Pattern(3000);
  FixtureResponse response = Serving(body);
  response.mHeaders = {{"Content-Disposition", "attachment; filename=\"pack.zip\""}};
  mServer.Serve("/files/setup.exe", response);
  EXPECT_EQ(RunSingle(Message("/files/setup.exe", body)), DownloadStatus::Complete);
  EXPECT_EQ(mDownloader.mDownloadExtension, ".zip");
}

TEST_F(DownloaderTest, PasswordInAddressNeverReachesTheLog) {
  const std::string body = Pattern(3000);
  mServer.Serve("/files/setup.exe", Serving(body));
  DownloadMessage message = Message("/files/setup.exe", body);
  message.mUrl = "http://user:secret@127.0.0.1:" + std::to_string(mServer.Port()) + "/files/setup.exe";
  EXPECT_EQ(RunSingle(message), DownloadStatus::Complete);
  EXPECT_FALSE(mLog.Contains("secret"));
  EXPECT_TRUE(mLog.Contains("Download start "));
}

// --- Addresses that are not fetched, and the first progress figure -----------

TEST_F(DownloaderTest, EmptyFileIsCompleteWithFullProgress) {
  mServer.Serve("/files/empty.exe", Serving(""));
  EXPECT_EQ(RunSingle(Message("/files/empty.exe", "")), DownloadStatus::Complete);
  EXPECT_EQ(GetFileSize(mFolder / "setup.exe"), 0);
  // Nothing to fetch is all of it, not 0/0.
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), 1.0);
}

struct FtpCase {
  const char* mName;
  const char* mUrl;
  int64_t mOnDisk;  // -1: no file
  int64_t mExpectedSize;
  double mProgress;
};

const FtpCase kFtpCases[] = {
    {"LowerCase", "ftp://127.0.0.1/setup.exe", -1, 1000, 0.0},
    {"UpperCase", "FTP://127.0.0.1/setup.exe", 500, 1000, 0.5},
    {"MixedCaseNoSeparator", "Ftpserver/setup.exe", 2000, 1000, 1.0},
    {"ExpectedSizeZero", "ftp://127.0.0.1/setup.exe", 500, 0, 0.0},
};

void PrintTo(const FtpCase& c, std::ostream* out) { *out << c.mName; }

class FtpAddressTest : public DownloaderTest, public ::testing::WithParamInterface<FtpCase> {};

TEST_P(FtpAddressTest, FailsWritesNothingAndSetsTheFirstProgress) {
  const FtpCase& c = GetParam();
  DownloadMessage message = Message("/unused", "x");
  message.mUrl = c.mUrl;
  message.mExpectedSize = c.mExpectedSize;
  if (c.mOnDisk >= 0) mFolder.WriteFile("setup.exe", std::string(static_cast<size_t>(c.mOnDisk), 'a'));
  // Not Idle: a caller waiting for the download to end would wait for ever.
  EXPECT_EQ(RunSingle(message), DownloadStatus::Failed);
  EXPECT_TRUE(mLog.Contains("Download not started, unsupported address " + std::string(c.mUrl)));
  EXPECT_FALSE(mLog.Contains("Download start "));
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), c.mProgress);
  EXPECT_EQ(fs::exists(message.mFilePath), c.mOnDisk >= 0);
  EXPECT_EQ(GetFileSize(message.mFilePath), std::max<int64_t>(c.mOnDisk, 0));

  // The refusal leaves the downloader as any ended download does: the next
  // address it is given is fetched whole.
  const std::string body = Pattern(3000);
  mServer.Serve("/files/next.exe", Serving(body));
  const DownloadMessage next = Message("/files/next.exe", body, "next.exe");
  EXPECT_EQ(RunSingle(next), DownloadStatus::Complete);
  EXPECT_EQ(TempFolder::ReadFile(next.mFilePath), body);
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpAddressTest, ::testing::ValuesIn(kFtpCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- Component lists -------------------------------------------------------------

class ComponentsTest : public DownloaderTest {
 protected:
  // Three components of 1000, 2000 and 3000 bytes at /c0 .. /c2.
  void SetUp() override {
    DownloaderTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      mBodies.push_back(Pattern(1000 * (i + 1), i + 1));
      const std::string target = "/c" + std::to_string(i) + (i == 2 ? ".zip" : ".exe");
      mServer.Serve(target, Serving(mBodies[i]));
      DownloadMessage message = Message(target, mBodies[i], "component" + std::to_string(i));
      message.mHash = "hash" + std::to_string(i);
      mComponents.push_back(message);
    }
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& request : mServer.Requests()) targets.push_back(request.mTarget);
    return targets;
  }

  std::vector<std::string> mBodies;
  std::vector<DownloadMessage> mComponents;
};

TEST_F(ComponentsTest, FetchesEveryComponentInOrder) {
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Complete);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/c0.exe", "/c1.exe", "/c2.zip"}));
  EXPECT_EQ(mDownloader.mComponentIndex, -1);
  EXPECT_EQ(mDownloader.mComponentsTotalSize, 6000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TempFolder::ReadFile(mComponents[i].mFilePath), mBodies[i]);
    EXPECT_EQ(mDownloader.mComponentChecksums[i], Md5Of(mBodies[i]));
  }
  EXPECT_EQ(mDownloader.mComponentExtensions, (std::vector<std::string>{".exe", ".exe", ".zip"}));
  EXPECT_EQ(mDownloader.mChecksum, "");
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), 1.0);
}

TEST_F(ComponentsTest, SecondFailingVerificationStopsTheList) {
  mComponents[1].mExpectedChecksum = Md5Of("something else");
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Failed);
  EXPECT_EQ(mDownloader.mComponentIndex, 1);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/c0.exe", "/c1.exe"}));
  EXPECT_TRUE(fs::exists(mComponents[0].mFilePath));
  EXPECT_FALSE(fs::exists(mComponents[1].mFilePath));
  EXPECT_FALSE(fs::exists(mComponents[2].mFilePath));
  EXPECT_EQ(mDownloader.mComponentChecksums[0], Md5Of(mBodies[0]));
  // The measured checksum is kept even though it did not match.
  EXPECT_EQ(mDownloader.mComponentChecksums[1], Md5Of(mBodies[1]));
  // (1000 done + 2000 x 1.0 of the current one) / 6000.
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), 0.5);
}

TEST_F(ComponentsTest, ComponentThatCannotBeFetchedStopsTheList) {
  mComponents[1].mUrl = "ftp://127.0.0.1/c1.exe";
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Failed);
  EXPECT_EQ(mDownloader.mComponentIndex, 1);
  EXPECT_EQ(Targets(), std::vector<std::string>{"/c0.exe"});
  EXPECT_FALSE(fs::exists(mComponents[1].mFilePath));
  EXPECT_FALSE(fs::exists(mComponents[2].mFilePath));
}

TEST_F(ComponentsTest, SkippedHashIsNeitherFetchedNorCounted) {
  mDownloader.mSkippedHashes = {"hash1"};
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Complete);
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/c0.exe", "/c2.zip"}));
  EXPECT_EQ(mDownloader.mComponentsTotalSize, 4000);
  ASSERT_EQ(mDownloader.mComponents.size(), 2u);
  EXPECT_EQ(mDownloader.mComponents[1].mHash, "hash2");
  // Slots follow the given list's length; slot i goes with mComponents[i].
  EXPECT_EQ(mDownloader.mComponentChecksums, (std::vector<std::string>{Md5Of(mBodies[0]), Md5Of(mBodies[2]), ""}));
  EXPECT_TRUE(mDownloader.mSkippedHashes.empty());
  EXPECT_FALSE(fs::exists(mComponents[1].mFilePath));
}

TEST_F(ComponentsTest, EverythingSkippedIsCompleteWithoutRequest) {
  mDownloader.mSkippedHashes = {"hash0", "hash1", "hash2"};
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Complete);
  EXPECT_TRUE(mServer.Requests().empty());
  EXPECT_EQ(mDownloader.mComponentIndex, -1);
  EXPECT_EQ(mDownloader.mComponentsTotalSize, 0);
  EXPECT_EQ(mDownloader.mComponentChecksums.size(), 3u);
  EXPECT_DOUBLE_EQ(mDownloader.GetProgress(), 1.0);
}

TEST_F(ComponentsTest, EmptyListDoesNothing) {
  RunComponents(mComponents);
  const size_t requests = mServer.Requests().size();
  mDownloader.StartComponents({});
  mDownloader.Wait();
  EXPECT_EQ(mServer.Requests().size(), requests);
  EXPECT_EQ(mDownloader.mStatus, DownloadStatus::Complete);
  EXPECT_EQ(mDownloader.mComponents.size(), 3u);
}

// Components of unknown size weigh nothing: the progress is 0.0, never NaN.
TEST_F(ComponentsTest, ProgressWithTotalSizeZeroIsZero) {
  for (DownloadMessage& component : mComponents) {
    component.mExpectedSize = 0;
    component.mUrl = mServer.Url("/missing");
  }
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Failed);
  EXPECT_EQ(mDownloader.mComponentIndex, 0);
  const double progress = mDownloader.GetProgress();
  EXPECT_FALSE(std::isnan(progress));
  EXPECT_EQ(progress, 0.0);
}

TEST_F(ComponentsTest, StartingPositionsOfTheListAreKept) {
  // The caller says 0 bytes of component 0 are on disk, but 500 are: restart.
  mFolder.WriteFile("component0", mBodies[0].substr(0, 500));
  // Component 1 resumes its 1500 bytes (from 0: not above the overlap).
  mFolder.WriteFile("component1", mBodies[1].substr(0, 1500));
  mComponents[1].mStartingPosition = 1500;
  EXPECT_EQ(RunComponents(mComponents), DownloadStatus::Complete);
  EXPECT_EQ(mLog.Count("Download (restart)"), 1u);
  EXPECT_EQ(mLog.Count("Download (resume)"), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TempFolder::ReadFile(mComponents[i].mFilePath), mBodies[i]);
}

// --- Stop, resume, concurrency, against nginx ----------------------------------

class NginxDownloadTest : public ::testing::Test {
 protected:
  NginxDownloadTest()
      : mOriginal(mRoot.WriteFile("setup.exe", Pattern(2 << 20, 5))),
        mServer(mRoot.Path().string(), "location /slow/ { alias " + mRoot.Path().string() + "/; limit_rate 200k; }") {}

  DownloadMessage Message(const std::string& target, const std::string& file) const {
    DownloadMessage message;
    message.mUrl = mServer.Url(target);
    message.mFilePath = mDownloads / file;
    message.mExpectedChecksum = ComputeFileChecksum(mOriginal);
    message.mExpectedSize = GetFileSize(mOriginal);
    return message;
  }

  LogCapture mLog;
  TempFolder mRoot;
  TempFolder mDownloads;
  const std::string mOriginal;
  NginxServer mServer;
};

TEST_F(NginxDownloadTest, StopPausesAndALaterStartResumesToTheOriginalBytes) {
  BackgroundDownloader downloader;
  downloader.Start(Message("slow/setup.exe", "setup.exe"), kSingleFile);
  ASSERT_TRUE(Eventually([&] { return downloader.GetProgress() > 0.05; }));
  downloader.Stop();
  ASSERT_EQ(downloader.mStatus, DownloadStatus::Paused);
  const int64_t written = downloader.mSize;
  EXPECT_GT(written, BackgroundDownloader::kResumeOverlap);
  EXPECT_LT(written, GetFileSize(mOriginal));
  EXPECT_EQ(GetFileSize(Message("", "setup.exe").mFilePath), written);
  EXPECT_TRUE(mLog.Contains("Download paused (progress: "));

  downloader.Start(Message("setup.exe", "setup.exe"), kSingleFile);
  downloader.Wait();
  EXPECT_EQ(downloader.mStatus, DownloadStatus::Complete);
  EXPECT_EQ(ComputeFileChecksum(mDownloads / "setup.exe"), ComputeFileChecksum(mOriginal));
  // The paused request may be logged after the resumed one.
  const std::vector<std::string> log = mServer.AccessLog(2);
  const std::string resumed = "GET /setup.exe HTTP/1.1|206|bytes=" + std::to_string(written - 32768) + "-|" +
                              std::to_string(GetFileSize(mOriginal) - (written - 32768));
  EXPECT_EQ(std::count(log.begin(), log.end(), resumed), 1) << ::testing::PrintToString(log);
}

TEST_F(NginxDownloadTest, DownloadersRunSideBySideAndDestructionStopsThem) {
  auto first = std::make_unique<BackgroundDownloader>();
  auto second = std::make_unique<BackgroundDownloader>();
  first->Start(Message("slow/setup.exe", "first.exe"), true);
  second->Start(Message("slow/setup.exe", "second.exe"), true);
  ASSERT_TRUE(Eventually([&] { return first->GetProgress() > 0.0 && second->GetProgress() > 0.0; }));
  EXPECT_EQ(first->mStatus, DownloadStatus::InProgress);
  EXPECT_EQ(second->mStatus, DownloadStatus::InProgress);
  first.reset();
  second.reset();
  const int64_t firstSize = GetFileSize(mDownloads / "first.exe");
  const int64_t secondSize = GetFileSize(mDownloads / "second.exe");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(GetFileSize(mDownloads / "first.exe"), firstSize);
  EXPECT_EQ(GetFileSize(mDownloads / "second.exe"), secondSize);
  EXPECT_LT(firstSize, GetFileSize(mOriginal));
}

TEST_F(NginxDownloadTest, StartWhileRunningStopsTheRunningTaskFirst) {
  BackgroundDownloader downloader;
  downloader.Start(Message("slow/setup.exe", "setup.exe"), kSingleFile);
  ASSERT_TRUE(Eventually([&] { return downloader.GetProgress() > 0.0; }));
  downloader.Start(Message("setup.exe", "setup.exe"), kSingleFile);
  downloader.Wait();
  EXPECT_EQ(downloader.mStatus, DownloadStatus::Complete);
  EXPECT_TRUE(mLog.Contains("Download paused (progress: "));
  EXPECT_EQ(ComputeFileChecksum(mDownloads / "setup.exe"), ComputeFileChecksum(mOriginal));
}

// nginx serves files whose names hold characters that an address must
// escape; the download gets the named file, not a shorter name and a query.
struct ServedName {
  const char* mName;       // On disk.
  const char* mPermalink;  // In the address.
};

class NginxFileNameTest : public ::testing::TestWithParam<ServedName> {
 protected:
  LogCapture mLog;
  TempFolder mRoot;
  TempFolder mDownloads;
};

TEST_P(NginxFileNameTest, DownloadGetsTheNamedFile) {
  const std::string body = Pattern(100000, 3);
  const std::string original = mRoot.WriteFile(std::string("files/") + GetParam().mName, body);
  // A decoy where an unescaped '?' or '#' would lead.
  mRoot.WriteFile("files/Setup", Pattern(100000, 4));
  mRoot.WriteFile("files/a", Pattern(100000, 4));
  NginxServer server(mRoot.Path().string());
  DownloadMessage message;
  message.mUrl = server.Url(std::string("files/") + GetParam().mPermalink);
  message.mFilePath = mDownloads / "setup.exe";
  message.mExpectedChecksum = ComputeFileChecksum(original);
  message.mExpectedSize = static_cast<int64_t>(body.size());

  BackgroundDownloader downloader;
  downloader.Start(message, kSingleFile);
  downloader.Wait();

  EXPECT_EQ(downloader.mStatus, DownloadStatus::Complete) << ::testing::PrintToString(server.AccessLog(1));
  EXPECT_EQ(TempFolder::ReadFile(message.mFilePath), body);
  EXPECT_EQ(server.AccessLog(1).at(0).rfind(std::string("GET /files/") + GetParam().mPermalink + " HTTP/1.1|200|", 0),
            0u);
}

INSTANTIATE_TEST_SUITE_P(Names, NginxFileNameTest,
                         ::testing::Values(ServedName{"Setup?1.exe", "Setup%3F1.exe"},
                                           ServedName{"a#b.exe", "a%23b.exe"}, ServedName{"100%.exe", "100%25.exe"},
                                           ServedName{"a b.exe", "a%20b.exe"}),
                         [](const ::testing::TestParamInfo<ServedName>& info) {
                           return "Name" + std::to_string(info.index);
                         });

TEST(BackgroundDownloaderTest, NewDownloaderIsIdleAndStopIsSafeWithoutTask) {
  BackgroundDownloader downloader;
  EXPECT_EQ(downloader.mStatus, DownloadStatus::Idle);
  EXPECT_EQ(downloader.mComponentIndex, -1);
  EXPECT_EQ(downloader.GetProgress(), 0.0);
  downloader.mSkippedHashes = {"a"};
  downloader.Stop();
  EXPECT_TRUE(downloader.mSkippedHashes.empty());
  EXPECT_EQ(downloader.mStatus, DownloadStatus::Idle);
}

}  // namespace
