// Addresses as they may appear in log lines.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// `url` with its user information reduced to the user name, so that no
// password is ever written to a log. Accepts any text, with or without a
// scheme; text without user information comes back unchanged.
std::string UrlForLog(const std::string& url);

}  // namespace Morvane::UpdateManager
