// Which proxies, if any, a request goes through: the administrator's policy
// first, then the user's settings from the platform layer read with the
// conventions of command-line HTTP tools, and on Windows the configuration
// script that the policy or the user's settings name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ProxyScript.h"
#include "platform/ProxySettings.h"
#include "policy/Policy.h"

namespace Poco {
class URI;
}

namespace Morvane::UpdateManager {

// One HTTP proxy: plain addresses go to it in absolute form, secure ones
// through CONNECT. The password is never logged.
struct ProxyServer {
  // Port of a proxy address that names none (as command-line HTTP tools do).
  static constexpr uint16_t kDefaultPort = 1080;

  std::string mHost;
  uint16_t mPort = kDefaultPort;
  std::string mUser;  // Basic proxy authentication when not empty.
  std::string mPassword;

  // "http://[user@]host:port", without the password.
  std::string ForLog() const;
  bool operator==(const ProxyServer& other) const;
};

// Reads a proxy address ("host:port", "http://user:password@host:port");
// nothing, after one warning, when it cannot be parsed or names another
// scheme than http.
std::optional<ProxyServer> ParseProxyAddress(const std::string& address);

// Whether `host` goes direct under the no_proxy list `noProxy` (entries
// separated by ',' or blanks, any case): "*" matches every host; "name" and
// ".name" match the name and every name below it; "<local>" matches names
// without a dot. An empty list leaves loopback hosts (localhost, 127.0.0.0/8,
// ::1) direct; a list that is given decides alone, loopback included.
bool IsProxyBypassed(const std::string& host, const std::string& noProxy);

// The ways to try a request, in order: each a proxy, or nothing for direct.
using ProxyRoute = std::vector<std::optional<ProxyServer>>;

// Most ways of one route that are tried; a script's longer list is cut.
constexpr size_t kMaxRouteLength = 8;

// Reads a configuration script's answer ("PROXY a:1; PROXY b:2; DIRECT";
// "HTTP" counts as "PROXY"), in order. Entries of other kinds (SOCKS, HTTPS)
// and unusable addresses are left out with one warning each; an answer that
// leaves nothing is direct.
ProxyRoute ParseScriptAnswer(const std::string& answer);

// The configuration scripts of one run: each address's answer is asked for
// once and kept for the run; a script that cannot be fetched or run is given
// up for the rest of the run after one warning.
// Thread rules: RouteFor may be called from any thread.
class ProxyScripts {
 public:
  explicit ProxyScripts(std::shared_ptr<Platform::ProxyScriptRunner> runner) : mRunner(std::move(runner)) {}

  // The route that the script at `scriptUrl` gives `address`; nothing when it
  // cannot be used (an empty `scriptUrl` names none).
  std::optional<ProxyRoute> RouteFor(const std::string& scriptUrl, const std::string& address);

 private:
  std::shared_ptr<Platform::ProxyScriptRunner> mRunner;
  std::mutex mMutex;
  std::map<std::pair<std::string, std::string>, ProxyRoute> mRoutes;
  std::set<std::string> mFailed;
};

// Chooses the proxies of each request from one reading of the settings:
// - policy "direct": none; "fixed": the policy's ProxyServer (loopback
//   direct); "pac": the policy's script (else the user's) for every address,
//   loopback included;
// - otherwise ("system") the environment, and, where the environment names
//   no proxy, the user's script, else the user's fixed proxy;
// - a script that cannot be used falls back to the fixed settings (the
//   policy's ProxyServer, else the user's), then direct.
class ProxySelector {
 public:
  // The user's fixed settings alone.
  explicit ProxySelector(Platform::ProxySettings settings) : mSettings(std::move(settings)) {}
  ProxySelector(ProxyPolicy policy, Platform::ProxySettings settings, std::string userScriptUrl,
                std::shared_ptr<ProxyScripts> scripts)
      : mPolicy(std::move(policy)),
        mSettings(std::move(settings)),
        mUserScriptUrl(std::move(userScriptUrl)),
        mScripts(std::move(scripts)) {}

  // The run's policy with the current user's settings
  // (Platform::CurrentProxySettings, Platform::UserProxyScriptUrl).
  static ProxySelector FromSystem();
  // The run's proxy policy and the runner of its scripts (the system's when
  // null), for every later FromSystem; the scripts' answers kept so far are
  // forgotten. Call before requests start.
  static void UseForRun(const ProxyPolicy& policy, std::shared_ptr<Platform::ProxyScriptRunner> runner = nullptr);

  // The route for `uri` (an http or https address); never empty. An unusable
  // proxy address gives one warning and is left out.
  ProxyRoute RouteFor(const Poco::URI& uri) const;
  // The first way of RouteFor: the proxy, or nothing for a direct request.
  std::optional<ProxyServer> ProxyFor(const Poco::URI& uri) const { return RouteFor(uri).front(); }

 private:
  // The route of the fixed `settings`: one proxy, or direct.
  static ProxyRoute FixedRoute(const Platform::ProxySettings& settings, const Poco::URI& uri);
  // The route of the script at `scriptUrl`, else of the `fallback` settings.
  ProxyRoute ScriptRoute(const std::string& scriptUrl, const Platform::ProxySettings& fallback,
                         const Poco::URI& uri) const;
  // The policy's ProxyServer as fixed settings.
  Platform::ProxySettings PolicySettings() const;

  ProxyPolicy mPolicy;
  Platform::ProxySettings mSettings;
  std::string mUserScriptUrl;
  std::shared_ptr<ProxyScripts> mScripts;
};

}  // namespace Morvane::UpdateManager
