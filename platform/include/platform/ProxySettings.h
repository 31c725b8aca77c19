// The user's proxy settings as the system keeps them: the conventional
// environment variables, and on Windows the user's WinHTTP configuration
// behind them.
#pragma once

#include <initializer_list>
#include <string>

namespace Morvane::Platform {

// Raw settings; nothing here is parsed or checked.
struct ProxySettings {
  std::string mHttpProxy;   // Proxy for http addresses ("host:port", with or without scheme); empty: none.
  std::string mHttpsProxy;  // Proxy for https addresses; empty: none.
  std::string mNoProxy;     // Hosts that go direct, separated by ',' (no_proxy syntax); empty: none given.
};

// The current user's settings. Environment: https_proxy / HTTPS_PROXY,
// http_proxy / HTTP_PROXY, no_proxy / NO_PROXY (the lower-case name first,
// empty counts as unset). On Windows each value the environment leaves unset
// comes from the user's fixed WinHTTP proxy and its bypass list; automatic
// configuration scripts are not read.
ProxySettings CurrentProxySettings();

// The address of the proxy configuration script that the current user's
// settings name (WinHTTP's lpszAutoConfigUrl on Windows); empty when there is
// none, and always elsewhere. Automatic discovery is not looked at.
std::string UserProxyScriptUrl();

// A WinHTTP proxy list ("host:port", or "http=host:port;https=host:port",
// entries separated by ';' or blanks) read for one scheme ("http" or
// "https"): the entry for that scheme, else the entry without one; empty
// when none applies.
std::string ProxyForScheme(const std::string& proxyList, const std::string& scheme);

// A WinHTTP bypass list (entries separated by ';' or blanks, "*.example.com"
// wildcards, "<local>") in the no_proxy syntax: entries joined by ',', a
// leading "*." written as ".", "<local>" kept as it is.
std::string BypassListAsNoProxy(const std::string& bypassList);

// The value of the first of `names` that is set and not empty; empty otherwise.
std::string FirstEnvironmentValue(std::initializer_list<const char*> names);

}  // namespace Morvane::Platform
