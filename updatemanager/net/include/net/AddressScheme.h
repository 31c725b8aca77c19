// The one rule for an address written without a scheme.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// `url` when it starts with "http://" or "https://" (in any case), else
// "http://" and `url` without its leading slashes: an address without a
// scheme is plain HTTP, "//host/path" included. Any other scheme is read as
// part of the host, which no request can reach.
[[nodiscard]] std::string AddressWithScheme(const std::string& url);

}  // namespace Morvane::UpdateManager
