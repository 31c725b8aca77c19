/*
 * Turns the machine's policy values into checked settings for one product and answers what follows
 * from them: whether updates are off, which version prefix binds, and which server and proxy to
 * use. ReadForProduct fetches the raw values, FromValues checks them one by one and drops a
 * malformed one with a warning, and the free functions then decide from the finished Policy alone.
 * A setting stays optional throughout, so an absent or dropped value can be told from one that is
 * present but empty.
 */
#include "policy/Policy.h"

#include <Poco/String.h>

#include "CLog.h"
#include "LogText.h"
#include "UpdaterSettings.h"
#include "platform/Utf8.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "policy";
const char* const kUpdateDefault = "UpdateDefault";
// Ends in the dot because the SKU is appended directly; kTargetVersionPrefix is also a whole name,
// so ValueNames adds its dot.
const char* const kUpdatePrefix = "Update.";
const char* const kTargetVersionPrefix = "TargetVersionPrefix";
const char* const kServerUrl = "ServerUrl";
const char* const kProxyMode = "ProxyMode";
const char* const kProxyServer = "ProxyServer";
const char* const kProxyPacUrl = "ProxyPacUrl";

using Platform::RegistryValue;

// `why` is logged as it stands, so a caller that puts policy text into it passes that text through
// LogText first, as Mode does.
void Ignore(const std::string& name, const std::string& why) {
  CLog::Instance()->Log(kCategory, CLog::Warning, "Policy value ", LogText(name), " ignored: ", why);
}

// A switch: DWORD 0 or 1, or the same as text.
std::optional<PolicySetting> Flag(const std::string& name, const RegistryValue& value) {
  // Stays empty for another type or a DWORD above 1, which the check below then refuses. DWORD 1
  // and the string " 1 " both end as "1".
  std::string text;
  if (value.mType == RegistryValue::Type::Dword && value.mNumber <= 1) {
    text = std::to_string(value.mNumber);
  } else if (value.mType == RegistryValue::Type::String) {
    text = Poco::trim(value.mText);
  }
  if (text != "0" && text != "1") {
    Ignore(name, "not 0 or 1");
    return std::nullopt;
  }
  return PolicySetting{name, text};
}

// A text: a string value only.
std::optional<PolicySetting> Text(const std::string& name, const RegistryValue& value) {
  if (value.mType != RegistryValue::Type::String) {
    Ignore(name, "not a string");
    return std::nullopt;
  }
  // A string of blanks becomes a setting with empty text, not an absent one; TargetVersionPrefix
  // depends on that difference.
  return PolicySetting{name, Poco::trim(value.mText)};
}

// Lower-cases the text, so "PAC" is taken as "pac" and ProxyPolicyOf can compare exactly.
std::optional<PolicySetting> Mode(const std::string& name, const RegistryValue& value) {
  std::optional<PolicySetting> setting = Text(name, value);
  // Text has already logged the reason.
  if (!setting) return std::nullopt;
  setting->mValue = Poco::toLower(setting->mValue);
  for (const char* known : {"direct", "system", "fixed", "pac"})
    if (setting->mValue == known) return setting;
  Ignore(name, "not direct, system, fixed or pac: " + LogText(setting->mValue));
  return std::nullopt;
}

std::wstring PolicyKey() {
  return Platform::Utf8ToWide(std::string("SOFTWARE\\Policies\\") + Settings::kCompanyName + "\\" +
                              Settings::kProductName);
}

}  // namespace

std::string PolicySetting::ForLog() const { return LogText(mName) + "=" + LogText(mValue); }

// The order is a contract: FromValues pairs these names with its fields by index and takes the
// first two as switches.
std::vector<std::string> Policy::ValueNames(const std::string& sku) {
  return {kUpdateDefault, kUpdatePrefix + sku, kTargetVersionPrefix, std::string(kTargetVersionPrefix) + "." + sku,
          kServerUrl,     kProxyMode,          kProxyServer,         kProxyPacUrl};
}

Policy Policy::FromValues(const std::string& sku, const Platform::MachinePolicyValues& values) {
  Policy policy;
  // A problem with the source discards all its values, and the product runs as if no policy were
  // set.
  if (!values.mProblem.empty()) {
    CLog::Instance()->Log(kCategory, CLog::Warning, "Policy ", LogText(values.mSource),
                          " ignored: ", LogText(values.mProblem));
    return policy;
  }
  const std::vector<std::string> names = ValueNames(sku);
  // Parallel to ValueNames.
  std::optional<PolicySetting>* const fields[] = {&policy.mUpdateDefault,       &policy.mUpdateForProduct,
                                                  &policy.mTargetVersionPrefix, &policy.mTargetVersionPrefixForProduct,
                                                  &policy.mServerUrl,           &policy.mProxyMode,
                                                  &policy.mProxyServer,         &policy.mProxyPacUrl};
  for (size_t i = 0; i < names.size(); ++i) {
    const auto found = values.mValues.find(names[i]);
    if (found == values.mValues.end()) continue;
    // Indexes 0 and 1 are UpdateDefault and the product's own switch.
    if (i < 2) {
      *fields[i] = Flag(names[i], found->second);
    } else if (fields[i] == &policy.mProxyMode) {
      *fields[i] = Mode(names[i], found->second);
    } else {
      *fields[i] = Text(names[i], found->second);
    }
  }
  return policy;
}

Policy Policy::ReadForProduct(const std::string& sku) {
  const Platform::MachinePolicyValues values = Platform::ReadMachinePolicy(PolicyKey(), ValueNames(sku));
  const Policy policy = FromValues(sku, values);
  std::string found;
  // A new setting must be added here too, or it takes effect without showing in the log.
  for (const std::optional<PolicySetting>* setting :
       {&policy.mUpdateDefault, &policy.mUpdateForProduct, &policy.mTargetVersionPrefix,
        &policy.mTargetVersionPrefixForProduct, &policy.mServerUrl, &policy.mProxyMode, &policy.mProxyServer,
        &policy.mProxyPacUrl}) {
    if (!*setting) continue;
    if (!found.empty()) found += ", ";
    found += (*setting)->ForLog();
  }
  if (!found.empty())
    CLog::Instance()->Log(kCategory, CLog::Info, "Policy from ", LogText(values.mSource), ": ", found);
  return policy;
}

// The product's switch outranks the default in both directions: with UpdateDefault "0" and the
// product's "1", updates stay on.
std::optional<PolicySetting> UpdatesTurnedOffBy(const Policy& policy) {
  const std::optional<PolicySetting>& decisive =
      policy.mUpdateForProduct ? policy.mUpdateForProduct : policy.mUpdateDefault;
  if (decisive && decisive->mValue == "0") return decisive;
  return std::nullopt;
}

// An empty prefix for the product lifts the general one: with "3" for all and "" for the product,
// no prefix applies.
std::optional<PolicySetting> TargetVersionPrefix(const Policy& policy) {
  const std::optional<PolicySetting>& decisive =
      policy.mTargetVersionPrefixForProduct ? policy.mTargetVersionPrefixForProduct : policy.mTargetVersionPrefix;
  if (decisive && !decisive->mValue.empty()) return decisive;
  return std::nullopt;
}

// Matches whole version parts: prefix "1.2" admits "1.2" and "1.2.7" but not "1.20".
bool IsVersionAdmitted(const std::string& version, const std::string& prefix) {
  if (prefix.empty()) return true;
  if (version.compare(0, prefix.size(), prefix) != 0) return false;
  // The size test comes first, so the index stays inside the text.
  return version.size() == prefix.size() || version[prefix.size()] == '.';
}

// Policy outranks the command line, which outranks the built-in address; an empty text at either
// level falls through to the next.
std::string ChooseServer(const Policy& policy, const std::string& commandLine, const std::string& builtIn) {
  if (policy.mServerUrl && !policy.mServerUrl->mValue.empty()) return policy.mServerUrl->mValue;
  return commandLine.empty() ? builtIn : commandLine;
}

ProxyPolicy ProxyPolicyOf(const Policy& policy) {
  ProxyPolicy proxy;
  if (policy.mProxyMode) {
    const std::string& mode = policy.mProxyMode->mValue;
    proxy.mMode = mode == "direct"  ? ProxyMode::Direct
                  : mode == "fixed" ? ProxyMode::Fixed
                  : mode == "pac"   ? ProxyMode::Pac
                                    : ProxyMode::System;
  }
  // Copied whatever the mode is, so a server may be filled in although the mode does not use it.
  if (policy.mProxyServer) proxy.mServer = policy.mProxyServer->mValue;
  if (policy.mProxyPacUrl) proxy.mPacUrl = policy.mProxyPacUrl->mValue;
  return proxy;
}

}  // namespace Morvane::UpdateManager
