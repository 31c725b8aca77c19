/*
 * Works out the ways a request may take, in order of preference, where an empty optional means a
 * direct connection. A ProxySelector takes its policy, system settings and user script address
 * when FromSystem builds it; RouteFor then goes by the policy's mode to fixed proxies or to a
 * configuration script. ProxyScripts remembers script answers and failures for the run, and a
 * failed script gives way to fixed settings. The run's policy and scripts are shared under
 * gRunMutex, so UseForRun must come before the FromSystem calls it is meant to affect.
 */
#include "net/ProxySelector.h"

#include <vector>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "LogText.h"
#include "net/UrlForLog.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kWeb = "web";
const char* const kNoProxySeparators = ", \t";
const char* const kAnyHost = "*";
const char* const kLocalNames = "<local>";

// "a.com, .B.org" gives "a.com" and ".b.org". Runs of separators yield no empty entry, which
// EntryMatches relies on when it looks at the first character.
std::vector<std::string> NoProxyEntries(const std::string& noProxy) {
  std::vector<std::string> entries;
  size_t start = noProxy.find_first_not_of(kNoProxySeparators);
  while (start != std::string::npos) {
    const size_t end = noProxy.find_first_of(kNoProxySeparators, start);
    entries.push_back(Poco::toLower(noProxy.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    // After the last entry `end` is npos; searching from there finds nothing, which ends the loop.
    start = noProxy.find_first_not_of(kNoProxySeparators, end);
  }
  return entries;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Expects a lower-case host, as IsProxyBypassed passes it.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || EndsWith(host, ".localhost") || host.compare(0, 4, "127.") == 0 || host == "::1";
}

// One no_proxy entry against a lower-case host.
bool EntryMatches(const std::string& entry, const std::string& host) {
  if (entry == kAnyHost) return true;
  // Matches plain names only: "intranet" does, while "intranet.example" and the IPv6 address "::1"
  // do not.
  if (entry == kLocalNames) return host.find_first_of(".:") == std::string::npos;
  // With or without its leading dot, "example.com" covers the domain itself and its subdomains.
  // The dot put back for the suffix test keeps "notexample.com" out, and an entry of a single dot
  // matches nothing.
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

// Shows the user but leaves the password out, so the text can go to the log.
std::string ProxyServer::ForLog() const {
  return "http://" + (mUser.empty() ? std::string() : mUser + "@") + mHost + ":" + std::to_string(mPort);
}

bool ProxyServer::operator==(const ProxyServer& other) const {
  return mHost == other.mHost && mPort == other.mPort && mUser == other.mUser && mPassword == other.mPassword;
}

// An empty result means that the address was ignored, with a warning logged; FixedRoute then goes
// direct.
std::optional<ProxyServer> ParseProxyAddress(const std::string& address) {
  // Without a scheme, "proxy:3128" would be parsed with "proxy" as the scheme.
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
  // Poco gives 0 when the address names no port; mPort then keeps the default of ProxyServer.
  if (uri.getSpecifiedPort() != 0) proxy.mPort = uri.getSpecifiedPort();
  const std::string& userInfo = uri.getUserInfo();
  const size_t colon = userInfo.find(':');
  // Split first and decoded afterwards, so an escaped colon stays in its part: "a%3Ab:c" gives
  // user "a:b" and password "c". Without a colon the whole text is the user.
  proxy.mUser = Decoded(userInfo.substr(0, colon));
  if (colon != std::string::npos) proxy.mPassword = Decoded(userInfo.substr(colon + 1));
  return proxy;
}

bool IsProxyBypassed(const std::string& host, const std::string& noProxy) {
  const std::string lowerHost = Poco::toLower(host);
  const std::vector<std::string> entries = NoProxyEntries(noProxy);
  // Loopback hosts go direct on their own only while the list is empty. Once it has entries they
  // alone decide, and "localhost" has to be listed to go direct.
  if (entries.empty()) return IsLoopback(lowerHost);
  for (const std::string& entry : entries)
    if (EntryMatches(entry, lowerHost)) return true;
  return false;
}

// "PROXY a:8080; SOCKS b:1080; DIRECT" gives a:8080, then direct; the SOCKS entry is logged and
// dropped. The limit counts the ways kept, not the entries read.
ProxyRoute ParseScriptAnswer(const std::string& answer) {
  ProxyRoute route;
  size_t start = 0;
  while (start <= answer.size() && route.size() < kMaxRouteLength) {
    const size_t end = answer.find(';', start);
    const std::string entry =
        Poco::trim(answer.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // One past the end, because the loop still runs when start equals the size: stopping at the
    // size itself would read an empty last entry for ever.
    start = end == std::string::npos ? answer.size() + 1 : end + 1;
    if (entry.empty()) continue;
    const size_t blank = entry.find_first_of(" \t");
    const std::string kind = Poco::toUpper(entry.substr(0, blank));
    const std::string address = blank == std::string::npos ? std::string() : Poco::trim(entry.substr(blank));
    if (kind == "DIRECT" && address.empty()) {
      route.emplace_back(std::nullopt);
    } else if ((kind == "PROXY" || kind == "HTTP") && !address.empty()) {
      // A proxy named with a scheme of its own is not an HTTP proxy.
      if (address.find("://") != std::string::npos) {
        WarnIgnored(address, "not host:port");
      } else if (std::optional<ProxyServer> proxy = ParseProxyAddress(address)) {
        route.emplace_back(std::move(proxy));
      }
    } else {
      CLog::Instance()->Log(kWeb, CLog::Warning,
                            "Proxy script entry ignored (not PROXY or DIRECT): ", LogText(entry, 200));
    }
  }
  // A route is never empty: an answer with nothing usable means direct.
  if (route.empty()) route.emplace_back(std::nullopt);
  return route;
}

std::optional<ProxyRoute> ProxyScripts::RouteFor(const std::string& scriptUrl, const std::string& address) {
  // Held while the script runs, so other threads wait for the answer instead of running the same
  // script again.
  const std::lock_guard<std::mutex> lock(mMutex);
  // A script that failed once is not run again by this object, and its warning is logged once. An
  // empty script address is remembered the same way.
  if (mFailed.count(scriptUrl) != 0) return std::nullopt;
  // The address comes without its query, so requests that differ only there share one answer.
  const auto known = mRoutes.find({scriptUrl, address});
  if (known != mRoutes.end()) return known->second;
  std::string answer;
  std::string error = "no configuration script is named";
  if (scriptUrl.empty() || !mRunner || !mRunner->Run(scriptUrl, address, answer, error)) {
    mFailed.insert(scriptUrl);
    CLog::Instance()->Log(kWeb, CLog::Warning, "Proxy configuration script ",
                          scriptUrl.empty() ? std::string("(none)") : UrlForLog(scriptUrl), " cannot be used (",
                          LogText(error), "): the fixed proxy settings, else direct, for the rest of the run");
    return std::nullopt;
  }
  CLog::Instance()->Log(kWeb, CLog::Info, "Proxy script answer for ", UrlForLog(address), ": ", LogText(answer, 200));
  ProxyRoute route = ParseScriptAnswer(answer);
  mRoutes.emplace(std::make_pair(scriptUrl, address), route);
  return route;
}

namespace {

// The run's proxy configuration, set before requests start.
std::mutex gRunMutex;
ProxyPolicy gRunPolicy;
// Shared by the selectors FromSystem makes, so that answers and failures carry over between
// requests. A selector still holding the old object keeps it alive after UseForRun puts in a new
// one.
std::shared_ptr<ProxyScripts> gRunScripts;

// The address a script is asked about: no user information, no query (signed
// addresses carry their tokens there), no fragment.
std::string ScriptAddress(const Poco::URI& uri) {
  Poco::URI address(uri);
  address.setUserInfo("");
  address.setRawQuery("");
  address.setFragment("");
  return address.toString();
}

}  // namespace

ProxySelector ProxySelector::FromSystem() {
  std::shared_ptr<ProxyScripts> scripts;
  ProxyPolicy policy;
  {
    const std::lock_guard<std::mutex> lock(gRunMutex);
    if (!gRunScripts) gRunScripts = std::make_shared<ProxyScripts>(Platform::MakeSystemProxyScriptRunner());
    scripts = gRunScripts;
    policy = gRunPolicy;
  }
  // The environment comes first: a proxy it names replaces the user's script.
  const bool environmentNamesProxy =
      !Platform::FirstEnvironmentValue({"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}).empty();
  // The environment only displaces the user's own script: in Pac mode a script named by the policy
  // is still asked.
  return ProxySelector(std::move(policy), Platform::CurrentProxySettings(),
                       environmentNamesProxy ? std::string() : Platform::UserProxyScriptUrl(), std::move(scripts));
}

// Replacing the ProxyScripts object also forgets the answers and failures remembered so far.
// Selectors already built keep their old policy and scripts.
void ProxySelector::UseForRun(const ProxyPolicy& policy, std::shared_ptr<Platform::ProxyScriptRunner> runner) {
  if (!runner) runner = Platform::MakeSystemProxyScriptRunner();
  const std::lock_guard<std::mutex> lock(gRunMutex);
  gRunPolicy = policy;
  gRunScripts = std::make_shared<ProxyScripts>(std::move(runner));
}

ProxyRoute ProxySelector::RouteFor(const Poco::URI& uri) const {
  switch (mPolicy.mMode) {
    case ProxyMode::Direct:
      return {std::nullopt};
    case ProxyMode::Fixed:
      return FixedRoute(PolicySettings(), uri);
    case ProxyMode::Pac:
      // The policy's script comes first, then the user's. With neither, ProxyScripts refuses the
      // empty address and the fallback applies: the policy's server if it names one, else the
      // system settings.
      return ScriptRoute(mPolicy.mPacUrl.empty() ? mUserScriptUrl : mPolicy.mPacUrl,
                         mPolicy.mServer.empty() ? mSettings : PolicySettings(), uri);
    case ProxyMode::System:
      break;
  }
  if (!mUserScriptUrl.empty()) return ScriptRoute(mUserScriptUrl, mSettings, uri);
  return FixedRoute(mSettings, uri);
}

// The request's scheme picks the proxy. The route has a single way, so an unreachable fixed proxy
// is not followed by a direct attempt.
ProxyRoute ProxySelector::FixedRoute(const Platform::ProxySettings& settings, const Poco::URI& uri) {
  const std::string& address = uri.getScheme() == "https" ? settings.mHttpsProxy : settings.mHttpProxy;
  if (address.empty() || IsProxyBypassed(uri.getHost(), settings.mNoProxy)) return {std::nullopt};
  return {ParseProxyAddress(address)};
}

// The fallback serves only when the script cannot be used. An answer of DIRECT is a route like any
// other and is returned as it is.
ProxyRoute ProxySelector::ScriptRoute(const std::string& scriptUrl, const Platform::ProxySettings& fallback,
                                      const Poco::URI& uri) const {
  if (mScripts) {
    if (std::optional<ProxyRoute> route = mScripts->RouteFor(scriptUrl, ScriptAddress(uri))) return *route;
  }
  return FixedRoute(fallback, uri);
}

Platform::ProxySettings ProxySelector::PolicySettings() const {
  return Platform::ProxySettings{Platform::ProxyForScheme(mPolicy.mServer, "http"),
                                 Platform::ProxyForScheme(mPolicy.mServer, "https"), ""};
}

}  // namespace Morvane::UpdateManager
