// Proxy auto-configuration scripts ("PAC" files: a FindProxyForURL function
// that names the proxies of each address): on Windows WinHTTP fetches and
// runs them (WinHttpGetProxyForUrl); elsewhere no script is run. Automatic
// discovery of a script (WPAD), which asks the network for a configuration
// host, is never used: only a script named by its address.
//
// Thread rules: Run may be called from any thread, also at once.
#pragma once

#include <memory>
#include <string>

namespace Morvane::Platform {

class ProxyScriptRunner {
 public:
  virtual ~ProxyScriptRunner() = default;

  // Runs the script at `scriptUrl` for the address `url`. On success stores
  // its answer in the script's own form ("PROXY a:1; PROXY b:2; DIRECT")
  // and returns true; false with the reason in `error` when the script
  // cannot be fetched or run.
  virtual bool Run(const std::string& scriptUrl, const std::string& url, std::string& answer, std::string& error) = 0;
};

// The system's runner (one WinHTTP session for its lifetime on Windows; one
// that fails every run elsewhere).
std::unique_ptr<ProxyScriptRunner> MakeSystemProxyScriptRunner();

// A WinHTTP proxy list ("a:1;b:2", or with "http=" style scheme entries) for
// an address of `scheme`, in the script form ("PROXY a:1; PROXY b:2"); an
// empty list gives "DIRECT".
std::string ProxyListAsScriptAnswer(const std::string& proxyList, const std::string& scheme);

}  // namespace Morvane::Platform
