#include "net/UrlForLog.h"

#include "LogText.h"

#include <cctype>

namespace Morvane::UpdateManager {

namespace {

// Characters that end an authority; a backslash does for some parsers.
const char* const kAuthorityEnd = "/\\";

// Length of a leading "scheme:" that is followed by a slash, else 0; a
// "user:password@host" without scheme has no slash after its colon.
size_t SchemeLength(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  size_t i = 1;
  while (i < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i + 1 < url.size() && url[i] == ':' && (url[i + 1] == '/' || url[i + 1] == '\\')) return i + 1;
  return 0;
}

// Start of the authority: after the scheme and every slash that follows it.
size_t AuthorityStart(const std::string& url) {
  const size_t start = url.find_first_not_of(kAuthorityEnd, SchemeLength(url));
  return start == std::string::npos ? url.size() : start;
}

// "user:password@host" becomes "user@host" within [start, end).
std::string WithoutPassword(const std::string& url, size_t start, size_t end) {
  // The last '@' ends the user information: a password may hold a raw '@'.
  const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  const size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon) + url.substr(at);
}

}  // namespace

std::string UrlForLog(const std::string& url) {
  const std::string withoutQuery = url.substr(0, url.find_first_of("?#"));
  const size_t start = AuthorityStart(withoutQuery);
  size_t end = withoutQuery.find_first_of(kAuthorityEnd, start);
  if (end == std::string::npos) end = withoutQuery.size();
  return LogText(WithoutPassword(withoutQuery, start, end));
}

}  // namespace Morvane::UpdateManager
