/*
 * Combines the proxy environment variables with the proxy configuration Windows holds for the
 * current user. The environment is read first, and only a setting still empty falls back to the
 * user's configuration, so one result can mix both sources. The script address comes from the
 * user's configuration alone.
 */
#include "platform/ProxySettings.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

// The strings of a WinHTTP proxy configuration, freed with GlobalFree.
class UserProxyConfig {
 public:
  UserProxyConfig() { mRead = WinHttpGetIEProxyConfigForCurrentUser(&mConfig) == TRUE; }
  ~UserProxyConfig() {
    for (LPWSTR text : {mConfig.lpszAutoConfigUrl, mConfig.lpszProxy, mConfig.lpszProxyBypass})
      if (text) GlobalFree(text);
  }
  UserProxyConfig(const UserProxyConfig&) = delete;
  UserProxyConfig& operator=(const UserProxyConfig&) = delete;

  // The fixed proxy list; empty when there is none or it could not be read.
  std::string Proxy() const { return Text(mConfig.lpszProxy); }
  std::string Bypass() const { return Text(mConfig.lpszProxyBypass); }
  std::string ScriptUrl() const { return Text(mConfig.lpszAutoConfigUrl); }

 private:
  // A failed read and a null string both come out as empty text, which callers treat as not
  // configured.
  std::string Text(LPCWSTR text) const { return mRead && text ? WideToUtf8(text) : std::string(); }

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG mConfig = {};
  bool mRead = false;
};

}  // namespace

ProxySettings CurrentProxySettings() {
  ProxySettings settings;
  settings.mHttpProxy = FirstEnvironmentValue({"http_proxy", "HTTP_PROXY"});
  settings.mHttpsProxy = FirstEnvironmentValue({"https_proxy", "HTTPS_PROXY"});
  settings.mNoProxy = FirstEnvironmentValue({"no_proxy", "NO_PROXY"});

  const UserProxyConfig user;
  const std::string proxyList = user.Proxy();
  // With http_proxy set and a user list of "http=a:1;https=b:2", HTTP keeps the environment's
  // value and HTTPS gets b:2.
  if (settings.mHttpProxy.empty()) settings.mHttpProxy = ProxyForScheme(proxyList, "http");
  if (settings.mHttpsProxy.empty()) settings.mHttpsProxy = ProxyForScheme(proxyList, "https");
  if (settings.mNoProxy.empty()) settings.mNoProxy = BypassListAsNoProxy(user.Bypass());
  return settings;
}

// The temporary lives until the full expression ends, so the text is converted before its strings
// are freed.
std::string UserProxyScriptUrl() { return UserProxyConfig().ScriptUrl(); }

}  // namespace Morvane::Platform
