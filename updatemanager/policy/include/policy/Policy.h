// The administrator's policy for one run: whether the product may be updated,
// which releases are admitted, which server and which proxies are used. Read
// at every run (the platform layer's MachinePolicy.h says from where); the
// decisions are pure functions of the values read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/MachinePolicy.h"

namespace Morvane::UpdateManager {

// One value as the administrator set it, named for the log line that says
// which value decided.
struct PolicySetting {
  std::string mName;   // "Update.demo"
  std::string mValue;  // as text: "0", "2.4", "https://mirror.corp"

  // "Update.demo=0", escaped for a log line.
  std::string ForLog() const;
  bool operator==(const PolicySetting& other) const { return mName == other.mName && mValue == other.mValue; }
};

// How requests find their proxy.
enum class ProxyMode {
  System,  // the environment, then the user's settings (their script included)
  Direct,  // no proxy at all
  Fixed,   // the policy's ProxyServer
  Pac,     // the policy's ProxyPacUrl script, else the user's script
};

// The proxy part of the policy, as the network layer takes it.
struct ProxyPolicy {
  ProxyMode mMode = ProxyMode::System;
  std::string mServer;  // a proxy list ("host:port", "http=a:1;https=b:2"); empty: none
  std::string mPacUrl;  // a configuration script's address; empty: none
};

// Every value that concerns one product; a value that is not set, or was
// ignored for its type, is absent. Flags hold "0" or "1", ProxyMode one of
// "direct", "system", "fixed", "pac"; texts are trimmed of blanks.
struct Policy {
  std::optional<PolicySetting> mUpdateDefault;
  std::optional<PolicySetting> mUpdateForProduct;
  std::optional<PolicySetting> mTargetVersionPrefix;
  std::optional<PolicySetting> mTargetVersionPrefixForProduct;
  std::optional<PolicySetting> mServerUrl;
  std::optional<PolicySetting> mProxyMode;
  std::optional<PolicySetting> mProxyServer;
  std::optional<PolicySetting> mProxyPacUrl;

  // The names of the values that concern `sku`, in the order above.
  static std::vector<std::string> ValueNames(const std::string& sku);
  // The values of `sku` from one reading of the platform's source. Each value
  // of the wrong type or outside its range is left out with one warning; a
  // source that was ignored as a whole gives one warning and no values.
  static Policy FromValues(const std::string& sku, const Platform::MachinePolicyValues& values);
  // Reads the machine's policy for `sku` (the key below SOFTWARE\Policies
  // named after the vendor and the program), logging what it found.
  static Policy ReadForProduct(const std::string& sku);
};

// The value that turns updates of the product off ("Update.<SKU>" over
// "UpdateDefault"); nothing when updates are on.
std::optional<PolicySetting> UpdatesTurnedOffBy(const Policy& policy);

// The version prefix in force ("TargetVersionPrefix.<SKU>" over
// "TargetVersionPrefix"); nothing when releases are not held (also when it is empty).
std::optional<PolicySetting> TargetVersionPrefix(const Policy& policy);

// Whether `version` is admitted under `prefix`: it is the prefix, or starts
// with the prefix and a dot ("2.4" admits 2.4 and 2.4.7, not 2.40). An empty
// prefix admits every version.
bool IsVersionAdmitted(const std::string& version, const std::string& prefix);

// The resources server: the policy's ServerUrl, else `commandLine`, else `builtIn`.
std::string ChooseServer(const Policy& policy, const std::string& commandLine, const std::string& builtIn);

// The proxy part of `policy`.
ProxyPolicy ProxyPolicyOf(const Policy& policy);

}  // namespace Morvane::UpdateManager
