// What a busy server's Retry-After makes the client wait, read with a fixed clock.
#include "net/RetryAfter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

using namespace Morvane::UpdateManager;

namespace {

// Wed, 21 Oct 2015 07:28:00 GMT.
constexpr int64_t kNow = 1445412480;

struct RetryAfterCase {
  const char* mName;
  const char* mValue;
  // Counted from kNow, so for a date it is the difference to 07:28:00.
  int64_t mSeconds;
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) { *out << c.mName; }

// There are three outcomes: the value itself, the cap for anything larger, and the default for
// whatever cannot be read or does not lie ahead. "Wednesday, 21-Oct-15 08:28:00 GMT" is one hour
// after kNow and gives 3600. A plain "0" is taken at its word and gives 0, but a date equal to
// kNow gives the default. A number too long for 64 bits is still a number, so it is capped, not
// rejected.
const RetryAfterCase kCases[] = {
    {"Absent", "", kDefaultRetryAfterSeconds},
    {"DeltaSeconds", "120", 120},
    {"DeltaWithBlanks", " \t3600 ", 3600},
    {"DeltaZero", "0", 0},
    {"DeltaLeadingZeros", "000042", 42},
    {"DeltaAtTheCap", "86400", kMaxRetryAfterSeconds},
    {"DeltaAboveTheCap", "86401", kMaxRetryAfterSeconds},
    {"DeltaBeyond64Bits", "99999999999999999999999999", kMaxRetryAfterSeconds},
    {"Negative", "-5", kDefaultRetryAfterSeconds},
    {"Fraction", "1.5", kDefaultRetryAfterSeconds},
    {"Garbage", "soon", kDefaultRetryAfterSeconds},
    {"NumberWithText", "30 seconds", kDefaultRetryAfterSeconds},
    {"ImfFixdate", "Wed, 21 Oct 2015 07:30:00 GMT", 120},
    {"Rfc850Date", "Wednesday, 21-Oct-15 08:28:00 GMT", 3600},
    {"AsctimeDate", "Wed Oct 21 07:28:30 2015", 30},
    // Eleven days ahead: read as a date (not the default), then capped.
    {"AsctimeSingleDigitDay", "Sun Nov  1 07:28:00 2015", kMaxRetryAfterSeconds},
    {"AsctimeSingleDigitDayPast", "Thu Oct  1 07:28:00 2015", kDefaultRetryAfterSeconds},
    {"DateNextYearIsCapped", "Fri, 21 Oct 2016 07:28:00 GMT", kMaxRetryAfterSeconds},
    {"DateNow", "Wed, 21 Oct 2015 07:28:00 GMT", kDefaultRetryAfterSeconds},
    {"DateInThePast", "Tue, 20 Oct 2015 07:28:00 GMT", kDefaultRetryAfterSeconds},
    {"DateNotGmt", "Wed, 21 Oct 2015 07:30:00 CET", kDefaultRetryAfterSeconds},
    {"DateWithTrailingText", "Wed, 21 Oct 2015 07:30:00 GMT x", kDefaultRetryAfterSeconds},
    {"DateWithBadMonth", "Wed, 21 Okt 2015 07:30:00 GMT", kDefaultRetryAfterSeconds},
    {"DateWithBadClock", "Wed, 21 Oct 2015 25:30:00 GMT", kDefaultRetryAfterSeconds},
    {"DateWithShortYear", "Wed, 21 Oct 15 07:30:00 GMT", kDefaultRetryAfterSeconds},
};

class RetryAfterTest : public ::testing::TestWithParam<RetryAfterCase> {};

// The current time is passed in, so the date cases give the same result whenever the tests run.
TEST_P(RetryAfterTest, SecondsToWait) {
  const RetryAfterCase& c = GetParam();
  EXPECT_EQ(RetryAfterSeconds(c.mValue, kNow), c.mSeconds) << c.mValue;
}

INSTANTIATE_TEST_SUITE_P(Values, RetryAfterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RetryAfterCase>& info) { return info.param.mName; });

// Other server errors such as 500, 502 and 504 are not busy answers, so a change that takes in
// every 5xx status fails here.
TEST(RetryAfterStatusTest, OnlyTooManyRequestsAndUnavailableAreBusy) {
  for (const int status : {429, 503}) EXPECT_TRUE(IsBusyStatus(status)) << status;
  for (const int status : {200, 206, 404, 500, 502, 504}) EXPECT_FALSE(IsBusyStatus(status)) << status;
}

}  // namespace
