/*
 * Decides whether an Authenticode signature comes from an accepted publisher key. The constructor
 * turns a semicolon-separated list into lowercase pins; RefusalOf tries the signers in order
 * against them and returns an empty string on acceptance, otherwise the reasons as text. UtcText
 * writes the dates in that text.
 */
#include "authenticode/PublisherPins.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace Morvane::UpdateManager {

namespace {

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool IsPin(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

PublisherPins::PublisherPins(const std::string& list) {
  size_t start = 0;
  // The bound is inclusive because substr at exactly the list's size still yields an empty entry,
  // which is skipped; empty lists and trailing semicolons are therefore accepted.
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    std::string pin = Trimmed(list.substr(start, end - start));
    start = end + 1;
    if (pin.empty()) continue;
    if (!IsPin(pin)) throw std::invalid_argument("not a publisher pin (64 hexadecimal digits): " + pin);
    // Contains compares exactly, so a signer's mPin must be lowercase to match; lowering before
    // the duplicate test also merges entries that differ only in case.
    std::transform(pin.begin(), pin.end(), pin.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!Contains(pin)) mPins.push_back(pin);
  }
}

bool PublisherPins::Contains(const std::string& pin) const {
  return std::find(mPins.begin(), mPins.end(), pin) != mPins.end();
}

std::string PublisherPins::RefusalOf(const AuthenticodeSignature& signature, int64_t now) const {
  if (!signature.mError.empty()) return signature.mError;
  if (!signature.mSigned || signature.mSigners.empty()) return "no Authenticode signature";
  std::string found;
  // One signer that is intact, pinned and in date is enough; verdicts gathered from earlier
  // signers are then dropped.
  for (size_t i = 0; i < signature.mSigners.size(); ++i) {
    const AuthenticodeSigner& signer = signature.mSigners[i];
    std::string verdict;
    if (!signer.mIntact) {
      verdict = signer.mProblem;
    } else if (!Contains(signer.mPin)) {
      verdict = "not a publisher key";
    } else {
      const auto within = [&signer](int64_t time) { return time >= signer.mNotBefore && time <= signer.mNotAfter; };
      // An expired certificate still passes when the timestamp lies within its validity, both ends
      // included.
      if (within(now) || (signer.mTimestamp && within(*signer.mTimestamp))) return std::string();
      verdict = "certificate valid from " + UtcText(signer.mNotBefore) + " to " + UtcText(signer.mNotAfter) +
                (signer.mTimestamp ? ", timestamp " + UtcText(*signer.mTimestamp) : ", no timestamp");
    }
    if (!found.empty()) found += "; ";
    found += (i == 0 ? "signature" : "nested signature " + std::to_string(i)) + " by \"" + signer.mSubject +
             "\" (key " + (signer.mPin.empty() ? std::string("unknown") : signer.mPin) + "): " + verdict;
  }
  return found;
}

std::string UtcText(int64_t seconds) {
  // Civil date from days (proleptic Gregorian), independent of the C
  // library's time range.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 becomes day -1 with rest
  // 86399, 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01, putting the leap day last in the counted year. 1970-01-01 gives
  // 719468: era 4, yearOfEra 369, dayOfYear 306, monthIndex 10.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close the counted year, so they take the next civil one: 369 + 1600 + 1 =
  // 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest % 3600 / 60), static_cast<long long>(rest % 60));
  return text;
}

}  // namespace Morvane::UpdateManager
