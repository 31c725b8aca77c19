#include "net/ProxySelector.h"

#include <vector>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "net/UrlForLog.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kWeb = "web";
const char* const kNoProxySeparators = ", \t";
const char* const kAnyHost = "*";
const char* const kLocalNames = "<local>";

std::vector<std::string> NoProxyEntries(const std::string& noProxy) {
  std::vector<std::string> entries;
  size_t start = noProxy.find_first_not_of(kNoProxySeparators);
  while (start != std::string::npos) {
    const size_t end = noProxy.find_first_of(kNoProxySeparators, start);
    entries.push_back(Poco::toLower(noProxy.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    start = noProxy.find_first_not_of(kNoProxySeparators, end);
  }
  return entries;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || EndsWith(host, ".localhost") || host.compare(0, 4, "127.") == 0 || host == "::1";
}

// One no_proxy entry against a lower-case host.
bool EntryMatches(const std::string& entry, const std::string& host) {
  if (entry == kAnyHost) return true;
  if (entry == kLocalNames) return host.find_first_of(".:") == std::string::npos;
  const std::string name = entry.front() == '.' ? entry.substr(1) : entry;
  return !name.empty() && (host == name || EndsWith(host, "." + name));
}

std::string Decoded(const std::string& text) {
  std::string decoded;
  Poco::URI::decode(text, decoded);
  return decoded;
}

void WarnIgnored(const std::string& address, const std::string& why) {
  CLog::Instance()->Log(kWeb, CLog::Warning, "Proxy address ignored (", why, "), going direct: ", UrlForLog(address));
}

}  // namespace

std::string ProxyServer::ForLog() const {
  return "http://" + (mUser.empty() ? std::string() : mUser + "@") + mHost + ":" + std::to_string(mPort);
}

bool ProxyServer::operator==(const ProxyServer& other) const {
  return mHost == other.mHost && mPort == other.mPort && mUser == other.mUser && mPassword == other.mPassword;
}

std::optional<ProxyServer> ParseProxyAddress(const std::string& address) {
  const std::string withScheme = address.find("://") == std::string::npos ? "http://" + address : address;
  Poco::URI uri;
  try {
    uri = Poco::URI(withScheme);
  } catch (const Poco::Exception&) {
    WarnIgnored(address, "cannot be parsed");
    return std::nullopt;
  }
  if (uri.getScheme() != "http") {
    WarnIgnored(address, "scheme other than http");
    return std::nullopt;
  }
  if (uri.getHost().empty()) {
    WarnIgnored(address, "no host");
    return std::nullopt;
  }
  ProxyServer proxy;
  proxy.mHost = uri.getHost();
  if (uri.getSpecifiedPort() != 0) proxy.mPort = uri.getSpecifiedPort();
  const std::string& userInfo = uri.getUserInfo();
  const size_t colon = userInfo.find(':');
  proxy.mUser = Decoded(userInfo.substr(0, colon));
  if (colon != std::string::npos) proxy.mPassword = Decoded(userInfo.substr(colon + 1));
  return proxy;
}

bool IsProxyBypassed(const std::string& host, const std::string& noProxy) {
  const std::string lowerHost = Poco::toLower(host);
  const std::vector<std::string> entries = NoProxyEntries(noProxy);
  if (entries.empty()) return IsLoopback(lowerHost);
  for (const std::string& entry : entries)
    if (EntryMatches(entry, lowerHost)) return true;
  return false;
}

ProxySelector ProxySelector::FromSystem() { return ProxySelector(Platform::CurrentProxySettings()); }

std::optional<ProxyServer> ProxySelector::ProxyFor(const Poco::URI& uri) const {
  const std::string& address = uri.getScheme() == "https" ? mSettings.mHttpsProxy : mSettings.mHttpProxy;
  if (address.empty() || IsProxyBypassed(uri.getHost(), mSettings.mNoProxy)) return std::nullopt;
  return ParseProxyAddress(address);
}

}  // namespace Morvane::UpdateManager
