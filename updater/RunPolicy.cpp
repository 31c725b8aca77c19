/*
 * Turns the administrator's policy and the command line into what one run uses: a server, a proxy
 * choice and the run's rules. Both option-based accessors and WithRunPolicy go through ReadOnce,
 * whose static result ties the whole process to the options of the first call. The rules are built
 * anew on each call from that stored policy.
 */
#include "RunPolicy.h"

#include "CLog.h"
#include "LogText.h"
#include "UpdaterSettings.h"
#include "net/ProxySelector.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {

// What the policy decides for the whole run, with its log lines, once.
struct PolicyOfRun {
  UM::Policy mPolicy;
  std::string mServer;
};

const PolicyOfRun& ReadOnce(const CommandLineOptions& options) {
  // The lambda runs on the first call only. Later calls ignore their options, so another SKU or
  // server would still get the first result.
  static const PolicyOfRun run = [&options] {
    PolicyOfRun read{UM::Policy::ReadForProduct(options.mProductSku), {}};
    UM::ProxySelector::UseForRun(UM::ProxyPolicyOf(read.mPolicy));
    read.mServer = UM::ChooseServer(read.mPolicy, options.mServer, Settings::kDefaultServer);
    // No line is logged when the policy names the server the command line already gave.
    if (read.mPolicy.mServerUrl && read.mServer != options.mServer)
      CLog::Instance()->Log("policy", CLog::Notice, "Resources server ", LogText(read.mServer), " set by policy ",
                            read.mPolicy.mServerUrl->ForLog());
    return read;
  }();
  return run;
}

}  // namespace

const UM::Policy& RunPolicy(const CommandLineOptions& options) { return ReadOnce(options).mPolicy; }

RunRules RunRulesOf(const UM::Policy& policy) {
  RunRules rules;
  if (const std::optional<UM::PolicySetting> off = UM::UpdatesTurnedOffBy(policy)) rules.mTurnedOffBy = off->ForLog();
  if (const std::optional<UM::PolicySetting> prefix = UM::TargetVersionPrefix(policy)) {
    rules.mVersionPrefix = prefix->mValue;
    rules.mVersionPrefixBy = prefix->ForLog();
  }
  return rules;
}

RunRules RunRulesOf(const CommandLineOptions& options) {
  RunRules rules = RunRulesOf(RunPolicy(options));
  // This rule comes from the command line alone; the policy-only overload leaves it at its
  // default.
  rules.mIgnoreRollout = options.mIgnoreRollout;
  return rules;
}

CommandLineOptions WithRunPolicy(const CommandLineOptions& options) {
  CommandLineOptions chosen = options;
  chosen.mServer = ReadOnce(options).mServer;
  return chosen;
}

}  // namespace Morvane::Updater
