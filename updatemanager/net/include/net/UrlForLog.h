// Addresses as they may appear in log lines.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// The one form in which an address is written to a log: user information
// reduced to the user name (no password), query and fragment removed (signed
// addresses carry their tokens there). Accepts any text: with a scheme,
// scheme-relative ("//host/..."), without a scheme, or a request target.
std::string UrlForLog(const std::string& url);

}  // namespace Morvane::UpdateManager
