// How long a busy server asks its clients to stay away: the Retry-After of a
// 429 or 503 answer, read with the clock given.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::UpdateManager {

// A busy answer without a usable Retry-After asks for a minute.
inline constexpr int64_t kDefaultRetryAfterSeconds = 60;
// Nothing a server (or a forged answer) sends keeps clients away longer.
inline constexpr int64_t kMaxRetryAfterSeconds = 24 * 3600;

// Whether `status` says the server is too busy to answer: 429 or 503.
[[nodiscard]] bool IsBusyStatus(int status);

// The seconds to wait that `value` (a Retry-After header, "" when absent)
// asks for at `nowSeconds` (seconds since 1970-01-01 UTC), between 0 and
// kMaxRetryAfterSeconds. Delay seconds are taken as they are (more than the
// cap, even beyond 64 bits: the cap); an HTTP date (IMF-fixdate, RFC 850 or
// asctime form) gives the seconds until it. Absent, unreadable, negative, and
// a date not after `nowSeconds` give kDefaultRetryAfterSeconds: a date in the
// past says more about a wrong clock than about a server ready again, and the
// answer itself said the server is busy.
[[nodiscard]] int64_t RetryAfterSeconds(const std::string& value, int64_t nowSeconds);

// Seconds since 1970-01-01 UTC by the system's clock.
[[nodiscard]] int64_t SystemSeconds();

}  // namespace Morvane::UpdateManager
