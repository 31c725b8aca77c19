// The typed reads, the same on every system: each over ReadRegistryValue.
#include "platform/Registry.h"

#include <utility>

namespace Morvane::Platform {

// Moves the text out only when the stored type is String; a missing value or another type returns
// false and leaves `value` untouched.
bool ReadRegistryString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::string& value) {
  RegistryValue read = ReadRegistryValue(root, subKey, valueName);
  if (read.mType != RegistryValue::Type::String) return false;
  value = std::move(read.mText);
  return true;
}

// Follows the same rule for numbers, without conversion: a stored string "5" returns false.
bool ReadRegistryDword(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName, uint32_t& value) {
  const RegistryValue read = ReadRegistryValue(root, subKey, valueName);
  if (read.mType != RegistryValue::Type::Dword) return false;
  value = read.mNumber;
  return true;
}

}  // namespace Morvane::Platform
