// Bounds in time, memory and disk against servers that stall, trickle, talk
// without end or send more than they should.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "BoundedWait.h"
#include "DownloaderFixture.h"
#include "Eventually.h"
#include "FixtureServer.h"
#include "LogCapture.h"
#include "ResponseHead.h"
#include "RunningProgram.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "TestLimits.h"
#include "download/BackgroundDownloader.h"
#include "net/HttpClient.h"
#include "platform/Module.h"
#include "resources/ResourcesRequest.h"

namespace fs = boost::filesystem;
using Morvane::Test::AwaitOrEnd;
using Morvane::Test::Digits;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::kGiveUp;
using Morvane::Test::kSpeedLine;
using Morvane::Test::kTimeLine;
using Morvane::Test::LogCapture;
using Morvane::Test::LowSpeed;
using Morvane::Test::Md5Of;
using Morvane::Test::TempFolder;
using Morvane::Test::TimeLimit;
using namespace Morvane::UpdateManager;

namespace {

FixtureResponse Body(const std::string& body) {
  FixtureResponse response;
  response.mBody = body;
  return response;
}

FixtureResponse Stalled(bool beforeHead) {
  FixtureResponse response = Body(Digits(5000));
  if (beforeHead)
    response.mStallBeforeHead = true;
  else
    response.mStallAfter = 100;
  return response;
}

FixtureResponse Trickled(int milliseconds) {
  FixtureResponse response = Body(Digits(5000));
  response.mTrickleMilliseconds = milliseconds;
  return response;
}

// One interim answer after another, a byte each 50 ms: slower than the
// time limit, so that the limits end it before the count of interim answers.
FixtureResponse EndlessInterim() {
  FixtureResponse response;
  response.mRawHead = "HTTP/1.1 100 Continue\r\n\r\n";
  response.mEndlessRepeat = response.mRawHead;
  response.mTrickleMilliseconds = 50;
  return response;
}

// The same, as fast as they can come: their count ends it, limits or not.
FixtureResponse FastEndlessInterim() {
  FixtureResponse response = EndlessInterim();
  response.mTrickleMilliseconds = 0;
  return response;
}

TransferLimits NoLimits() { return TransferLimits(); }

const std::string kTooManyInterim = "More than " + std::to_string(kMaxInterimAnswers) + " interim answers";

// A chunk-size line that never ends (a chunk extension without end).
FixtureResponse EndlessChunkSizeLine() {
  FixtureResponse response;
  response.mRawHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  response.mBody = "1;";
  response.mEndlessRepeat = "x";
  return response;
}

// One whole exchange on another thread, so that a limit that fails to act
// fails the test instead of hanging it.
class LimitedClientTest : public ::testing::Test {
 protected:
  // Runs SendRequest and the body loop; false when it did not end in time
  // (the exchange is then cancelled).
  bool Exchange(const std::string& target, std::string* body = nullptr) {
    mPhase = "before SendRequest";
    auto done = std::async(std::launch::async, [this, target] {
      std::ostringstream out;
      mPhase = "in SendRequest";
      mClient.SendRequest(mServer.Url(target), {});
      mPhase = "reading the body";
      if (mClient.mResponseOk)
        while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
      mPhase = "done";
      return out.str();
    });
    if (done.wait_for(kGiveUp) != std::future_status::ready) {
      const std::string where = mPhase.load();
      mClient.Cancel();
      AwaitOrEnd(done, kGiveUp,
                 "exchange of " + target + " past every limit " + where + ", then not ended by Cancel()");
      return false;
    }
    const std::string received = done.get();
    if (body) *body = received;
    return true;
  }

  std::atomic<const char*> mPhase{""};

  LogCapture mLog;
  FixtureServer mServer;
  HttpClient mClient;
};

// --- Time limits of one exchange -------------------------------------------

struct TimeCase {
  const char* mName;
  std::function<FixtureResponse()> mScript;
  TransferLimits (*mLimits)();
  HttpResult mResult;
  const char* mLine;  // nullptr: no limit line.
};

const TimeCase kTimeCases[] = {
    {"AtOnceWithinTimeLimit", [] { return Body(Digits(5000)); }, TimeLimit, HttpComplete, nullptr},
    {"StalledHeadPastTimeLimit", [] { return Stalled(true); }, TimeLimit, HttpConnectionFailed, kTimeLine},
    {"StalledBodyPastTimeLimit", [] { return Stalled(false); }, TimeLimit, HttpInterrupted, kTimeLine},
    {"TrickledBodyPastTimeLimit", [] { return Trickled(50); }, TimeLimit, HttpInterrupted, kTimeLine},
    {"EndlessInterimPastTimeLimit", EndlessInterim, TimeLimit, HttpConnectionFailed, kTimeLine},
    {"AtOnceAboveLowSpeed", [] { return Body(Digits(50000)); }, LowSpeed, HttpComplete, nullptr},
    {"StalledHeadBelowLowSpeed", [] { return Stalled(true); }, LowSpeed, HttpConnectionFailed, kSpeedLine},
    {"StalledBodyBelowLowSpeed", [] { return Stalled(false); }, LowSpeed, HttpInterrupted, kSpeedLine},
    {"TrickledBodyBelowLowSpeed", [] { return Trickled(20); }, LowSpeed, HttpInterrupted, kSpeedLine},
    {"EndlessInterimBelowLowSpeed", EndlessInterim, LowSpeed, HttpConnectionFailed, kSpeedLine},
    {"FastEndlessInterimWithoutLimits", FastEndlessInterim, NoLimits, HttpConnectionFailed, kTooManyInterim.c_str()},
    {"FastEndlessInterimWithinTimeLimit", FastEndlessInterim, TimeLimit, HttpConnectionFailed, kTooManyInterim.c_str()},
    // The body's length is unknown: a broken one is a failure, as the resume rules have it.
    {"EndlessChunkSizeLineBelowLowSpeed", EndlessChunkSizeLine, LowSpeed, HttpFailed, kSpeedLine},
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.mName; }

class TransferTimeTest : public LimitedClientTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TransferTimeTest, EndsTheExchangeWithOneLine) {
  const TimeCase& c = GetParam();
  mServer.Serve("/f", c.mScript());
  mClient.SetTransferLimits(c.mLimits());
  std::string body;
  ASSERT_TRUE(Exchange("/f", &body)) << mLog.Text();
  EXPECT_EQ(mClient.mResult, c.mResult) << mLog.Text();
  if (c.mLine) {
    EXPECT_EQ(mLog.Count(c.mLine), 1u) << mLog.Text();
  } else {
    EXPECT_EQ(body, c.mScript().mBody);
    EXPECT_FALSE(mLog.Contains("connection closed")) << mLog.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferTimeTest, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(LimitedClientTest, LimitsHoldForEveryExchangeAndABreakForOneOnly) {
  mClient.SetTransferLimits(TimeLimit());
  mServer.ServeOnce("/f", Stalled(false));
  mServer.Serve("/f", Body("whole"));
  ASSERT_TRUE(Exchange("/f"));
  EXPECT_EQ(mClient.mResult, HttpInterrupted);
  std::string body;
  ASSERT_TRUE(Exchange("/f", &body));
  EXPECT_EQ(mClient.mResult, HttpComplete);
  EXPECT_EQ(body, "whole");
  EXPECT_EQ(mLog.Count(kTimeLine), 1u);
}

// --- Cancel from another thread ----------------------------------------------

struct CancelCase {
  const char* mName;
  std::function<FixtureResponse()> mScript;
};

const CancelCase kCancelCases[] = {
    {"StalledHead", [] { return Stalled(true); }},   {"StalledBody", [] { return Stalled(false); }},
    {"TrickledBody", [] { return Trickled(1000); }}, {"EndlessInterim", EndlessInterim},
    {"EndlessChunkSizeLine", EndlessChunkSizeLine},
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.mName; }

class CancelTest : public LimitedClientTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsTheExchangeAndRefusesOthersUntilCleared) {
  mServer.Serve("/f", GetParam().mScript());
  mServer.Serve("/ok", Body("ok"));
  // No limit and a long timeout: only the cancel can end it.
  mClient.SetTimeout(Poco::Timespan(3600, 0));
  auto exchange = std::async(std::launch::async, [this] {
    std::ostringstream out;
    mClient.SendRequest(mServer.Url("/f"), {});
    if (mClient.mResponseOk)
      while (mClient.HasBytesToRead()) mClient.ReadBytes(out);
  });
  // Once the server has the request, the client is connected and waiting.
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  while (mServer.Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(mServer.Requests().empty());
  mClient.Cancel();
  AwaitOrEnd(exchange, kGiveUp, "exchange of /f not ended by Cancel()");
  EXPECT_NE(mClient.mResult, HttpComplete);
  EXPECT_NE(mClient.mResult, HttpNone);

  // Refused without a connection until cleared.
  const int connections = mServer.ConnectionCount();
  mClient.SendRequest(mServer.Url("/ok"), {});
  EXPECT_EQ(mClient.mResult, HttpConnectionFailed);
  EXPECT_EQ(mServer.ConnectionCount(), connections);
  mClient.ClearCancel();
  std::string body;
  ASSERT_TRUE(Exchange("/ok", &body));
  EXPECT_EQ(body, "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- The body of a rejected answer -------------------------------------------

struct RejectedCase {
  const char* mName;
  size_t mBodySize;
  bool mChunked;
  bool mCut;  // The body is longer than what is kept.
};

constexpr size_t kKept = HttpClient::kMaxRejectedBodyKept;

const RejectedCase kRejectedCases[] = {
    {"AtTheLimit", kKept, false, false},
    {"OneByteOver", kKept + 1, false, true},
    {"ChunkedAtTheLimit", kKept, true, false},
    {"ChunkedOneByteOver", kKept + 1, true, true},
    {"ChunkedFarOver", 4 * 1024 * 1024, true, true},
};

void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.mName; }

class RejectedBodyTest : public LimitedClientTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedBodyTest, KeepsAtMostTheLimitForTheLogLine) {
  const RejectedCase& c = GetParam();
  FixtureResponse answer = Body(Digits(c.mBodySize));
  answer.mStatus = 404;
  answer.mChunked = c.mChunked;
  mServer.Serve("/missing", answer);
  ASSERT_TRUE(Exchange("/missing"));
  EXPECT_FALSE(mClient.mResponseOk);
  EXPECT_EQ(mClient.mResult, HttpFailed);
  EXPECT_LE(mClient.mNbBytes, static_cast<int64_t>(kKept));

  const std::string kept = Digits(std::min(c.mBodySize, kKept));
  size_t failedLines = 0;
  for (std::string line : mLog.Lines()) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find("Request /missing failed, response: HTTP/1.1 404 Not Found") == std::string::npos) continue;
    ++failedLines;
    ASSERT_GE(line.size(), kept.size());
    EXPECT_TRUE(line.compare(line.size() - kept.size(), kept.size(), kept) == 0);
  }
  EXPECT_EQ(failedLines, 1u);
  EXPECT_EQ(mLog.Count("Rejected response longer than 65536 bytes, the rest of it not read"), c.mCut ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedBodyTest, ::testing::ValuesIn(kRejectedCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- The size of a resources answer ----------------------------------------

// A valid document of exactly `size` bytes.
std::string DocumentOfSize(size_t size) {
  const std::string frame = "{\"resources\":[],\"pad\":\"\"}";
  return "{\"resources\":[],\"pad\":\"" + std::string(size - frame.size(), 'p') + "\"}";
}

struct AnswerSizeCase {
  const char* mName;
  size_t mSize;
  bool mChunked;
  bool mAccepted;
};

constexpr int64_t kTestAnswerLimit = 1000;

const AnswerSizeCase kAnswerSizeCases[] = {
    {"AtTheLimit", 1000, false, true},       {"OneByteOver", 1001, false, false},
    {"ChunkedAtTheLimit", 1000, true, true}, {"ChunkedOneByteOver", 1001, true, false},
    {"ChunkedFarOver", 100000, true, false},
};

void PrintTo(const AnswerSizeCase& c, std::ostream* out) { *out << c.mName; }

class AnswerSizeTest : public LimitedClientTest, public ::testing::WithParamInterface<AnswerSizeCase> {};

TEST_P(AnswerSizeTest, LongerAnswerIsRefusedUnparsed) {
  const AnswerSizeCase& c = GetParam();
  FixtureResponse answer = Body(DocumentOfSize(c.mSize));
  answer.mChunked = c.mChunked;
  mServer.Serve("/answer", answer);
  boost::property_tree::ptree tree;
  EXPECT_EQ(GetJsonResource(mClient, mServer.Url("/answer"), tree, {}, kTestAnswerLimit), c.mAccepted);
  EXPECT_EQ(tree.get_child_optional("pad").has_value(), c.mAccepted);
  EXPECT_LE(mClient.mNbBytes, kTestAnswerLimit);
  EXPECT_EQ(mLog.Count("Resources answer refused, longer than 1000 bytes"), c.mAccepted ? 0u : 1u) << mLog.Text();
  EXPECT_FALSE(mLog.Contains("Invalid json format"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerSizeTest, ::testing::ValuesIn(kAnswerSizeCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- Resources requests within their limits ----------------------------------

struct ResourcesTimeCase {
  const char* mName;
  std::function<FixtureResponse()> mScript;
  const char* mGroupLine;
};

const char kAnswerA[] =
    "{\"resources\":[{\"product_sku\":\"A\",\"name\":\"Product A\",\"version\":\"2.0\","
    "\"permalink\":\"http://files/A.exe\",\"resources_site_link\":\"http://site/A\"}]}";

const ResourcesTimeCase kResourcesTimeCases[] = {
    {"AtOnce", [] { return Body(kAnswerA); }, nullptr},
    {"StalledHead", [] { return Stalled(true); }, " Could not connect to resources server."},
    {"Trickled",
     [] {
       FixtureResponse answer = Body(kAnswerA);
       answer.mTrickleMilliseconds = 100;
       return answer;
     },
     " Could not get product information for A: invalid response (no response or invalid json format"},
    {"EndlessInterim", EndlessInterim, " Could not connect to resources server."},
};

void PrintTo(const ResourcesTimeCase& c, std::ostream* out) { *out << c.mName; }

class ResourcesTimeTest : public ::testing::Test, public ::testing::WithParamInterface<ResourcesTimeCase> {
 protected:
  LogCapture mLog;
  FixtureServer mServer;
};

TEST_P(ResourcesTimeTest, EachRequestEndsWithinTheTimeLimit) {
  const ResourcesTimeCase& c = GetParam();
  mServer.Serve("*", c.mScript());
  ResourcesLimits limits;
  limits.mTimeLimit = Poco::Timespan(1, 0);
  ProductDescription product;
  auto fetch = std::async(std::launch::async, [&] {
    FetchProductDescriptions(
        mServer.BaseUrl(), {}, {{"soft", {"A"}}}, "windows",
        [&](const ProductKey& key) { return key == ProductKey("A", "soft") ? &product : nullptr; }, limits);
  });
  AwaitOrEnd(fetch, kGiveUp, "resources request past its time limit");
  if (c.mGroupLine) {
    EXPECT_EQ(mLog.Count(kTimeLine), 1u) << mLog.Text();
    EXPECT_EQ(mLog.Count(c.mGroupLine), 1u) << mLog.Text();
  } else {
    EXPECT_EQ(product.mLatestVersion, "2.0") << mLog.Text();
    EXPECT_FALSE(mLog.Contains("connection closed"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResourcesTimeTest, ::testing::ValuesIn(kResourcesTimeCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- Downloads -----------------------------------------------------------------

class DownloadLimitTest : public Morvane::Test::DownloaderFixture {
 protected:
  // The client's default receive timeout, as the engine runs it.
  DownloadLimitTest() : DownloaderFixture(std::nullopt) {}

  DownloadMessage Message(const std::string& body, int64_t describedSize) const {
    return DownloaderFixture::Message("/files/setup.exe", body, "setup.exe", describedSize);
  }

  // Starts `message` and waits for the task; false when it did not end in time.
  bool Run(const DownloadMessage& message) {
    mDownloader.Start(message, kSingleFile);
    const bool ended = Eventually([this] {
      const DownloadStatus status = mDownloader.mStatus;
      return status != DownloadStatus::Idle && status != DownloadStatus::InProgress;
    });
    // The outcome is set before the file is closed; what is on disk is known
    // once the task has returned.
    if (ended) mDownloader.Wait();
    return ended;
  }

  static bool Eventually(const std::function<bool()>& condition) {
    return Morvane::Test::Eventually(condition, std::chrono::duration_cast<std::chrono::milliseconds>(kGiveUp));
  }
};

struct SizeCase {
  const char* mName;
  size_t mSent;
  int64_t mDescribed;  // 0: the description gives no size.
  bool mContentLength;
  DownloadStatus mStatus;
};

const SizeCase kSizeCases[] = {
    {"ChunkedAtTheDescribedSize", 50000, 50000, false, DownloadStatus::Complete},
    {"ChunkedOneByteOverTheDescribedSize", 50001, 50000, false, DownloadStatus::Failed},
    {"AnnouncedOneByteOverTheDescribedSize", 50001, 50000, true, DownloadStatus::Failed},
    {"ChunkedWithoutDescribedSize", 50001, 0, false, DownloadStatus::Complete},
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.mName; }

class DownloadSizeTest : public DownloadLimitTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSizeTest, NothingIsWrittenPastTheSize) {
  const SizeCase& c = GetParam();
  const std::string body = Digits(c.mSent);
  FixtureResponse answer = Body(body);
  answer.mChunked = !c.mContentLength;
  mServer.Serve("/files/setup.exe", answer);
  const DownloadMessage message = Message(body, c.mDescribed);
  ASSERT_TRUE(Run(message));
  EXPECT_EQ(mDownloader.mStatus, c.mStatus) << mLog.Text();
  const bool failed = c.mStatus == DownloadStatus::Failed;
  EXPECT_EQ(fs::exists(message.mFilePath), !failed);
  EXPECT_EQ(mLog.Count("Download stopped, the server sent more than 50000 bytes"), failed ? 1u : 0u) << mLog.Text();
  EXPECT_LE(mDownloader.mSize, failed ? c.mDescribed : static_cast<int64_t>(c.mSent));
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(DownloadLimitTest, LowSpeedCountsAsInterruptedAndKeepsThePartialFile) {
  EXPECT_EQ(BackgroundDownloader::kLowSpeedBytesPerSecond, 1024);
  mDownloader.mHttpClient.SetTransferLimits(LowSpeed());
  FixtureResponse answer = Body(Digits(100000));
  answer.mStallAfter = 40000;
  mServer.Serve("/files/setup.exe", answer);
  const DownloadMessage message = Message(answer.mBody, 100000);
  ASSERT_TRUE(Run(message));
  EXPECT_EQ(mDownloader.mStatus, DownloadStatus::Interrupted) << mLog.Text();
  EXPECT_EQ(mLog.Count(kSpeedLine), 1u);
  EXPECT_TRUE(mLog.Contains("Download in progress, connection interrupted"));
  EXPECT_EQ(fs::file_size(message.mFilePath), 40000u);
}

struct StopCase {
  const char* mName;
  std::function<FixtureResponse()> mScript;
};

const StopCase kStopCases[] = {
    {"StalledBody", [] { return Stalled(false); }},
    {"TrickledBody", [] { return Trickled(1000); }},
    {"EndlessChunkSizeLine", EndlessChunkSizeLine},
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.mName; }

class DownloadStopTest : public DownloadLimitTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DownloadStopTest, StopShutsTheConnectionAndPauses) {
  mServer.Serve("/files/setup.exe", GetParam().mScript());
  // A downloader belongs to one thread: this one owns it from start to
  // destruction, so that a stop that hangs fails the test instead of holding it.
  auto run = std::async(std::launch::async, [this]() -> std::optional<DownloadStatus> {
    BackgroundDownloader downloader;
    // Neither the low-speed rule nor the timeout could end it in the test's time.
    downloader.mHttpClient.SetTransferLimits(TransferLimits());
    downloader.mHttpClient.SetTimeout(Poco::Timespan(3600, 0));
    downloader.Start(Message("", 5000), kSingleFile);
    if (!Eventually([this] { return !mServer.Requests().empty(); })) return std::nullopt;
    if (!Eventually([this] { return mLog.Contains("Download: setup http client"); })) return std::nullopt;
    downloader.Stop();
    return downloader.mStatus.load();
  });
  const std::optional<DownloadStatus> status = AwaitOrEnd(run, 3 * kGiveUp, "download not ended by Stop()");
  ASSERT_TRUE(status.has_value()) << "the transfer never started\n" << mLog.Text();
  EXPECT_EQ(*status, DownloadStatus::Paused) << mLog.Text();
  EXPECT_TRUE(mLog.Contains("Download paused (progress: "));
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- A full disk ---------------------------------------------------------------

const char kDiskFullUrl[] = "TRANSFER_LIMIT_TEST_URL";
const char kDiskFullFile[] = "TRANSFER_LIMIT_TEST_FILE";

// Run only by the test below, in a process whose files may not grow past a
// few hundred kilobytes: its writes then fail as on a full disk.
TEST(DiskFullChildTest, DISABLED_DownloadIntoAFullDisk) {
  const char* url = std::getenv(kDiskFullUrl);
  const char* file = std::getenv(kDiskFullFile);
  ASSERT_TRUE(url && file);
  LogCapture log;
  BackgroundDownloader downloader;
  DownloadMessage message;
  message.mUrl = url;
  message.mFilePath = file;
  message.mExpectedChecksum = Md5Of(Digits(2 * 1024 * 1024));
  message.mExpectedSize = 2 * 1024 * 1024;
  downloader.Start(message, kSingleFile);
  downloader.Wait();
  EXPECT_EQ(downloader.mStatus, DownloadStatus::Failed) << log.Text();
  EXPECT_TRUE(log.Contains("write error in ")) << log.Text();
  EXPECT_TRUE(log.Contains("Download failed, remove file ")) << log.Text();
  EXPECT_FALSE(fs::exists(message.mFilePath));
}

TEST_F(DownloadLimitTest, WriteErrorRemovesThePartialFile) {
  const std::string body = Digits(2 * 1024 * 1024);
  mServer.Serve("/files/setup.exe", Body(body));
  const std::string file = mFolder / "setup.exe";
  // The shell's file-size limit, with the signal that would end the process ignored.
  const Morvane::Test::ProgramRun run = Morvane::Test::RunProgram(
      "/bin/sh",
      {"-c",
       "trap '' XFSZ; ulimit -f 512; exec \"$0\" --gtest_also_run_disabled_tests "
       "--gtest_filter=DiskFullChildTest.DISABLED_DownloadIntoAFullDisk",
       Morvane::Platform::GetModuleFilePath()},
      {std::string(kDiskFullUrl) + "=" + mServer.Url("/files/setup.exe"), std::string(kDiskFullFile) + "=" + file}, 60);
  EXPECT_EQ(run.mExitCode, 0) << run.mOutput << run.mErrors;
  EXPECT_NE(run.mOutput.find("[  PASSED  ] 1 test"), std::string::npos) << run.mOutput;
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
