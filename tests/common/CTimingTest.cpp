#include "CTiming.h"

#include <gtest/gtest.h>

#include <thread>

#include "CLog.h"

using Morvane::CTiming;

namespace {

struct Collector : ILogLineSink {
  void OnLine(const std::string& line) override { mLines.push_back(line); }
  std::vector<std::string> mLines;
};

TEST(CTimingTest, ElapsedTruncatesTowardZero) {
  const int64_t before = CTiming::NowNanoseconds();
  CTiming millis("t", "timing", CLog::Info, true);
  // A timer that lived 1.9 ms reports 1.
  EXPECT_EQ(millis.Elapsed(before + 1900000), 1);
  CTiming micros("t", "timing", CLog::Info, false);
  EXPECT_STREQ(millis.Unit(), "ms");
  EXPECT_STREQ(micros.Unit(), "micros");
}

TEST(CTimingTest, CounterConversionIsExactForAnyFrequency) {
  EXPECT_EQ(CTiming::ToNanoseconds(123, 10000000), 12300);
  EXPECT_EQ(CTiming::ToNanoseconds(3579545 * 2 + 1, 3579545), 2000000000LL + 279);
  EXPECT_EQ(CTiming::ToNanoseconds(5, 1000000000), 5);
}

TEST(CTimingTest, ReportsNameDurationAndUnitWhenEnabled) {
  Collector sink;
  CLog* log = CLog::Instance();
  log->SetLineSink(&sink);
  log->SetConsoleOutput(true);
  log->SetColours(false);
  log->SetThreshold("timing", CLog::Info);
  testing::internal::CaptureStdout();
  {
    CTiming timing("ProcessProductInfo", "timing", CLog::Info, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  testing::internal::GetCapturedStdout();
  log->SetConsoleOutput(false);
  log->SetLineSink(nullptr);
  ASSERT_EQ(sink.mLines.size(), 1u);
  const std::string& line = sink.mLines[0];
  const size_t at = line.find("| ProcessProductInfo : ");
  ASSERT_NE(at, std::string::npos) << line;
  const int ms = std::stoi(line.substr(at + 23));
  EXPECT_GE(ms, 12);
  EXPECT_NE(line.find(" ms\n"), std::string::npos) << line;
}

}  // namespace
