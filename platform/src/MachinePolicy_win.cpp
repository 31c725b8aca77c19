#include "platform/MachinePolicy.h"

#include "platform/Utf8.h"

namespace Morvane::Platform {

MachinePolicyValues ReadMachinePolicy(const std::wstring& key, const std::vector<std::string>& names) {
  MachinePolicyValues result;
  result.mSource = "HKEY_LOCAL_MACHINE (then HKEY_CURRENT_USER)\\" + WideToUtf8(key);
  for (const std::string& name : names) {
    const std::wstring valueName = Utf8ToWide(name);
    // The machine's administrator decides; the user's key fills only what the machine leaves unset.
    RegistryValue value = ReadRegistryValue(RegistryRoot::LocalMachine, key, valueName);
    if (value.mType == RegistryValue::Type::Missing)
      value = ReadRegistryValue(RegistryRoot::CurrentUser, key, valueName);
    if (value.mType != RegistryValue::Type::Missing) result.mValues[name] = std::move(value);
  }
  return result;
}

}  // namespace Morvane::Platform
