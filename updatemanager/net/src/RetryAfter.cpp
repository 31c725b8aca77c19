/*
 * Turns a Retry-After value into a number of seconds to wait. RetryAfterSeconds tries a plain
 * number first, then has ParseHttpDate split the text into words and recognise one of three date
 * forms, whose parts ToEpoch combines into seconds since 1970. The result is limited to the
 * maximum wait, and a value that cannot be used gives the default wait instead of an error.
 */
#include "net/RetryAfter.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace Morvane::UpdateManager {

namespace {

// MonthOf derives the month number from the position here, so the order matters.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empty text is refused, which lets callers convert or index the text without a further check.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

template <size_t N>
bool IsOneOf(const std::string& text, const std::array<const char*, N>& names) {
  return std::any_of(names.begin(), names.end(), [&text](const char* name) { return text == name; });
}

// Returns 0 for an unknown name; the parser does not test for it, because ToEpoch refuses months
// below 1.
int MonthOf(const std::string& text) {
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (text == kMonths[i]) return static_cast<int>(i) + 1;
  return 0;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  year -= month <= 2;
  // Rounds down for negative years too, where plain division would round towards zero.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April, 306 for
  // January.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01, year is 1969, era 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

bool ReadNumber(const std::string& text, size_t digits, int& value) {
  // Demands the exact width, which also keeps std::stoi within range at the widths used here;
  // value is untouched on failure.
  if (text.size() != digits || !IsDigits(text)) return false;
  value = std::stoi(text);
  return true;
}

// "HH:MM:SS" as seconds of the day.
bool ReadClock(const std::string& text, int64_t& seconds) {
  int hours = 0, minutes = 0, secs = 0;
  // The size is checked first, so the fixed positions below exist.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  if (!ReadNumber(text.substr(0, 2), 2, hours) || !ReadNumber(text.substr(3, 2), 2, minutes) ||
      !ReadNumber(text.substr(6, 2), 2, secs))
    return false;
  // Second 60 is let through for leap seconds: "23:59:60" gives 86400, the same moment as the next
  // midnight.
  if (hours > 23 || minutes > 59 || secs > 60) return false;
  seconds = hours * 3600 + minutes * 60 + secs;
  return true;
}

bool ToEpoch(int year, int month, int day, int64_t clock, int64_t& seconds) {
  if (month < 1 || day < 1 || day > 31) return false;
  seconds = DaysFromCivil(year, month, day) * 86400 + clock;
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  // Extraction skips runs of blanks, so the padded day in "Nov  6" yields the same words as a
  // single space would.
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The three forms HTTP allows, strictly: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994".
bool ParseHttpDate(const std::string& text, int64_t& seconds) {
  const std::vector<std::string> words = Words(text);
  int year = 0, month = 0, day = 0;
  int64_t clock = 0;
  // The number of words and the shape of the first select the form; once a form matches, a bad
  // part refuses the value without trying another. "Sun, 06 Nov 1994 08:49:37 GMT" gives
  // 784111777. The weekday must be a known name but is not compared with the date.
  if (words.size() == 6 && words[0].size() == 4 && words[0].back() == ',' && IsOneOf(words[0].substr(0, 3), kDays) &&
      words[5] == "GMT") {
    month = MonthOf(words[2]);
    if (!ReadNumber(words[1], 2, day) || !ReadNumber(words[3], 4, year) || !ReadClock(words[4], clock)) return false;
    return ToEpoch(year, month, day, clock, seconds);
  }
  if (words.size() == 4 && !words[0].empty() && words[0].back() == ',' &&
      IsOneOf(words[0].substr(0, words[0].size() - 1), kLongDays) && words[3] == "GMT") {
    const std::string& date = words[1];
    // Fixes the layout of "06-Nov-94", so the cuts at 0, 3 and 7 fall on day, month and year.
    if (date.size() != 9 || date[2] != '-' || date[6] != '-') return false;
    month = MonthOf(date.substr(3, 3));
    if (!ReadNumber(date.substr(0, 2), 2, day) || !ReadNumber(date.substr(7, 2), 2, year) ||
        !ReadClock(words[2], clock))
      return false;
    // Two-digit years: the century that puts them nearest to now.
    year += year < 70 ? 2000 : 1900;
    return ToEpoch(year, month, day, clock, seconds);
  }
  if (words.size() == 5 && IsOneOf(words[0], kDays)) {
    month = MonthOf(words[1]);
    // This form pads the day with a blank, so after splitting it may have one digit or two.
    if (!(ReadNumber(words[2], 1, day) || ReadNumber(words[2], 2, day)) || !ReadClock(words[3], clock) ||
        !ReadNumber(words[4], 4, year))
      return false;
    return ToEpoch(year, month, day, clock, seconds);
  }
  return false;
}

}  // namespace

bool IsBusyStatus(int status) { return status == 429 || status == 503; }

// nowSeconds must count from 1970 in UTC, as the parsed date does, or the difference means
// nothing.
int64_t RetryAfterSeconds(const std::string& value, int64_t nowSeconds) {
  const std::string text = Trimmed(value);
  if (IsDigits(text)) {
    // Leading zeros do not count; more digits than the cap has is the cap.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    // Checking the count first keeps std::stoll from throwing on a number too long for it.
    // "0000120" has been cut to "120" by now, and "000" to "0".
    if (digits.size() > 6) return kMaxRetryAfterSeconds;
    return std::min<int64_t>(std::stoll(digits), kMaxRetryAfterSeconds);
  }
  int64_t date = 0;
  // A date at or before now gives the default, as unreadable text does. With now at 784111717, the
  // date 784111777 asks for 60 seconds, subject to the cap.
  if (ParseHttpDate(text, date) && date > nowSeconds) return std::min(date - nowSeconds, kMaxRetryAfterSeconds);
  return kDefaultRetryAfterSeconds;
}

int64_t SystemSeconds() {
  constexpr int64_t kTicksPerSecond = 10'000'000;
  // Whole-number division drops the fraction of a second.
  return Platform::SystemTimeTicks() / kTicksPerSecond;
}

}  // namespace Morvane::UpdateManager
