/*
 * Takes the proxy settings from environment variables alone, lowercase names before uppercase
 * ones, and reports no proxy script for the user.
 */
#include "platform/ProxySettings.h"

namespace Morvane::Platform {

ProxySettings CurrentProxySettings() {
  ProxySettings settings;
  settings.mHttpProxy = FirstEnvironmentValue({"http_proxy", "HTTP_PROXY"});
  settings.mHttpsProxy = FirstEnvironmentValue({"https_proxy", "HTTPS_PROXY"});
  settings.mNoProxy = FirstEnvironmentValue({"no_proxy", "NO_PROXY"});
  return settings;
}

std::string UserProxyScriptUrl() { return {}; }

}  // namespace Morvane::Platform
