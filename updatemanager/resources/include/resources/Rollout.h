// Staged rollouts: the share of installations a release is offered to, in
// basis points (hundredths of a percent), and the bucket that decides
// whether one installation is inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Morvane::UpdateManager {

// Every installation: the share of a release that names none.
inline constexpr uint32_t kFullRollout = 10000;

// The answer's "rollout_basis_points": a whole number from 0 to 10000,
// decimal digits only, no sign, no leading zero; none for anything else.
[[nodiscard]] std::optional<uint32_t> ParseBasisPoints(const std::string& text);

// A percentage from 0 to 100 with at most two decimals ("12.5", "0.01",
// "100") as basis points, exactly; none for anything else ("0.001", "101",
// "-1", "1e2", "", ".5").
[[nodiscard]] std::optional<uint32_t> ParseRolloutPercent(const std::string& text);

// Basis points as the percentage a person reads: 1250 "12.5", 5000 "50",
// 1 "0.01".
std::string RolloutPercentText(uint32_t basisPoints);

// The installation's bucket for one release, from 0 to 9999: the first 8
// bytes, big-endian, of SHA-256 over `id` "\n" `sku` "\n" `version`, modulo
// 10000. The release is offered when the bucket is below its share, so each
// release picks its own first group.
[[nodiscard]] uint32_t RolloutBucket(const std::string& id, const std::string& sku, const std::string& version);

// Whether an installation id has its one form: 32 lowercase hexadecimal digits.
[[nodiscard]] bool IsInstallIdText(const std::string& text);

// Whether `versions` names `version` (compared as version numbers, so "2.0"
// names "2.0.0"); never for a version that is not one.
[[nodiscard]] bool IsVersionNamed(const std::vector<std::string>& versions, const std::string& version);

}  // namespace Morvane::UpdateManager
