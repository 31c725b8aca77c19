#include "UrlForLog.h"

namespace Morvane::UpdateManager {

std::string UrlForLog(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  // The last '@' ends the user information: a password may hold a raw '@'.
  const size_t at = url.rfind('@', authorityEnd);
  if (at == std::string::npos || at < authorityStart) return url;
  const size_t colon = url.find(':', authorityStart);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

}  // namespace Morvane::UpdateManager
