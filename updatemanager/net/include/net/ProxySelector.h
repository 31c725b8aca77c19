// Which proxy, if any, a request goes through: the user's settings from the
// platform layer read with the conventions of command-line HTTP tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ProxySettings.h"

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

// Chooses the proxy of each request from one reading of the settings.
class ProxySelector {
 public:
  explicit ProxySelector(Platform::ProxySettings settings) : mSettings(std::move(settings)) {}
  // The current user's settings (Platform::CurrentProxySettings).
  static ProxySelector FromSystem();

  // The proxy for `uri` (an http or https address); nothing for a direct
  // request. An unusable proxy address gives one warning and nothing.
  std::optional<ProxyServer> ProxyFor(const Poco::URI& uri) const;

 private:
  Platform::ProxySettings mSettings;
};

}  // namespace Morvane::UpdateManager
