/*
 * Checks the arithmetic of CTiming apart from its log output. The first two tests pass in chosen
 * end points and counter values, so their results don't depend on the machine's speed; the last
 * one lets a real timer run out and reads the captured log line.
 */
#include "CTiming.h"

#include <gtest/gtest.h>

#include <thread>

#include "CLog.h"
#include "LogCapture.h"

using Morvane::CTiming;

namespace {

TEST(CTimingTest, ElapsedTruncatesTowardZero) {
  CTiming millis("t", "timing", CLog::Info, true);
  CTiming micros("t", "timing", CLog::Info, false);
  // End points given relative to each timer's own start: no clock is read.
  const struct {
    const CTiming& mTimer;
    int64_t mLivedNanoseconds;
    int32_t mElapsed;
  } cases[] = {
      {millis, 1900000, 1}, {millis, 999999, 0}, {millis, 2000000, 2},    {millis, -1900000, -1},
      {micros, 1999, 1},    {micros, 999, 0},    {micros, 1900000, 1900}, {micros, -1999, -1},
  };
  for (const auto& c : cases) {
    // For -1900000 ns the quotient is -1.9 ms, which must give -1; rounding down would give -2.
    EXPECT_EQ(c.mTimer.Elapsed(c.mTimer.StartNanoseconds() + c.mLivedNanoseconds), c.mElapsed)
        << c.mTimer.Unit() << " " << c.mLivedNanoseconds;
  }
  EXPECT_STREQ(millis.Unit(), "ms");
  EXPECT_STREQ(micros.Unit(), "micros");
}

TEST(CTimingTest, CounterConversionIsExactForAnyFrequency) {
  EXPECT_EQ(CTiming::ToNanoseconds(123, 10000000), 12300);
  // Two whole seconds plus one tick: 1000000000 / 3579545 is 279.36, cut to 279.
  EXPECT_EQ(CTiming::ToNanoseconds(3579545 * 2 + 1, 3579545), 2000000000LL + 279);
  EXPECT_EQ(CTiming::ToNanoseconds(5, 1000000000), 5);
}

TEST(CTimingTest, ReportsNameDurationAndUnitWhenEnabled) {
  Morvane::Test::LogCapture capture;
  {
    // The inner scope ends the timer, so its line exists before the capture is read.
    CTiming timing("ProcessProductInfo", "timing", CLog::Info, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  }
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  const size_t at = line.find("| ProcessProductInfo : ");
  ASSERT_NE(at, std::string::npos) << line;
  // The searched text is 23 characters long, so the number starts there; stoi stops at the space
  // before the unit.
  const int ms = std::stoi(line.substr(at + 23));
  EXPECT_GE(ms, 12);
  EXPECT_NE(line.find(" ms\n"), std::string::npos) << line;
}

}  // namespace
