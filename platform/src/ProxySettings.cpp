/*
 * Picks proxies out of Windows-style lists, rewrites bypass lists with commas, and finds the first
 * usable environment variable. Both list functions split their input with ListEntries, so repeated
 * separators yield no empty entries.
 */
#include "platform/ProxySettings.h"

#include <cstdlib>
#include <vector>

namespace Morvane::Platform {

namespace {

const char* const kListSeparators = "; \t\r\n";

std::vector<std::string> ListEntries(const std::string& list) {
  std::vector<std::string> entries;
  size_t start = list.find_first_not_of(kListSeparators);
  while (start != std::string::npos) {
    const size_t end = list.find_first_of(kListSeparators, start);
    entries.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // After the last entry end is npos, the search from there finds nothing, and the loop ends.
    start = list.find_first_not_of(kListSeparators, end);
  }
  return entries;
}

}  // namespace

std::string ProxyForScheme(const std::string& proxyList, const std::string& scheme) {
  std::string withoutScheme;
  for (const std::string& entry : ListEntries(proxyList)) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      // Only a fallback: in "b:2;http=a:1" the scheme "http" still gets a:1, while "https" gets
      // b:2.
      if (withoutScheme.empty()) withoutScheme = entry;
    } else if (entry.compare(0, equals, scheme) == 0) {
      return entry.substr(equals + 1);
    }
  }
  return withoutScheme;
}

std::string BypassListAsNoProxy(const std::string& bypassList) {
  std::string noProxy;
  for (std::string entry : ListEntries(bypassList)) {
    // "*.example.com" becomes ".example.com"; other wildcard forms pass through unchanged.
    if (entry.compare(0, 2, "*.") == 0) entry.erase(0, 1);
    if (!noProxy.empty()) noProxy += ',';
    noProxy += entry;
  }
  return noProxy;
}

std::string FirstEnvironmentValue(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    if (value && *value) return value;
  }
  return {};
}

}  // namespace Morvane::Platform
