/*
 * Converts rollout shares between text and basis points, and hashes an id, sku and version into a
 * bucket below kFullRollout. The parsers return nullopt for malformed or too large text. No
 * function keeps state, so equal input gives the same bucket on every run.
 */
#include "resources/Rollout.h"

#include <openssl/sha.h>

#include <algorithm>

#include "model/VersionNumber.h"

namespace Morvane::UpdateManager {

namespace {

constexpr size_t kInstallIdDigits = 32;

bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<uint32_t> ParseBasisPoints(const std::string& text) {
  // The length limit comes before std::stoul, so the conversion cannot overflow; "0" passes, "05"
  // does not.
  if (!IsDigits(text) || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  const uint32_t value = static_cast<uint32_t>(std::stoul(text));
  if (value > kFullRollout) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseRolloutPercent(const std::string& text) {
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // Digits on both sides of a dot, at most two after it: "0.001" must not
  // silently become 0.
  if (!IsDigits(whole) || whole.size() > 3) return std::nullopt;
  if (dot != std::string::npos && (!IsDigits(fraction) || fraction.size() > 2)) return std::nullopt;
  uint32_t value = static_cast<uint32_t>(std::stoul(whole)) * 100;
  // One digit counts tenths, two count hundredths: "12.5" gives 1200 + 5 * 10 = 1250, "12.05"
  // gives 1200 + 5 = 1205.
  if (!fraction.empty()) value += static_cast<uint32_t>(std::stoul(fraction)) * (fraction.size() == 1 ? 10 : 1);
  if (value > kFullRollout) return std::nullopt;
  return value;
}

std::string RolloutPercentText(uint32_t basisPoints) {
  std::string text = std::to_string(basisPoints / 100);
  const uint32_t hundredths = basisPoints % 100;
  if (hundredths == 0) return text;
  text += '.';
  text += static_cast<char>('0' + hundredths / 10);
  if (hundredths % 10 != 0) text += static_cast<char>('0' + hundredths % 10);
  return text;
}

uint32_t RolloutBucket(const std::string& id, const std::string& sku, const std::string& version) {
  // The separators keep the parts apart: "ab" with "c" must not hash like "a" with "bc".
  const std::string input = id + "\n" + sku + "\n" + version;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  uint64_t number = 0;
  // Reads the first eight digest bytes with the most significant first, so the bucket does not
  // depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) number = (number << 8) | digest[i];
  return static_cast<uint32_t>(number % kFullRollout);
}

bool IsInstallIdText(const std::string& text) {
  return text.size() == kInstallIdDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool IsVersionNamed(const std::vector<std::string>& versions, const std::string& version) {
  // Compares numbers, not spelling; a version whose number is 0 matches nothing, even if the list
  // names the same text.
  const uint64_t number = VersionNumber(version);
  return number != 0 && std::any_of(versions.begin(), versions.end(),
                                    [number](const std::string& named) { return VersionNumber(named) == number; });
}

}  // namespace Morvane::UpdateManager
