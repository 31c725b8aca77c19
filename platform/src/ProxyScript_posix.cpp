#include "platform/ProxyScript.h"

namespace Morvane::Platform {

namespace {

// The environment is the only proxy source here: no system component runs scripts.
class NoScriptRunner : public ProxyScriptRunner {
 public:
  bool Run(const std::string&, const std::string&, std::string&, std::string& error) override {
    error = "proxy configuration scripts are not run on this system";
    return false;
  }
};

}  // namespace

std::unique_ptr<ProxyScriptRunner> MakeSystemProxyScriptRunner() { return std::make_unique<NoScriptRunner>(); }

}  // namespace Morvane::Platform
