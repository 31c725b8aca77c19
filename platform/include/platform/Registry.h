// Read access to the system registry (RegOpenKeyExW / RegQueryValueExW on
// Windows). Elsewhere a JSON file stands in for it:
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Product": {"InstallDir": "/opt/product", "Level": 2}}}
// named by the environment variable UPDATER_REGISTRY_FILE (default
// /etc/updater/registry.json) and read anew on every call. Root, key and
// value names match case-insensitively; a JSON string is a string value
// (REG_SZ), a whole number from 0 to 4294967295 a DWORD (REG_DWORD), anything
// else a value of another type.
//
// Thread rules: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Morvane::Platform {

// The predefined keys that version lookups may start from.
enum class RegistryRoot { CurrentUser, LocalMachine, ClassesRoot };

// Buffers of the Windows query: the wide value data, terminator included,
// and its narrow (UTF-8) form, terminator included. A longer value
// is not read, on every system alike.
constexpr size_t kRegistryWideBufferBytes = 4096;
constexpr size_t kRegistryNarrowBufferBytes = 2048;

// Reads the string (REG_SZ) value `valueName` of the key `subKey` below
// `root`: first in the 64-bit view, then once more with plain read access.
// On success stores the text as UTF-8 and returns true. Returns false, leaving `value`
// untouched, when the key or value is missing, the value is not a string or
// it does not fit the buffers above.
[[nodiscard]] bool ReadRegistryString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                                      std::string& value);

// Reads the DWORD (REG_DWORD) value `valueName` of the key `subKey` below
// `root`, in the same two views. False, leaving `value` untouched, when the
// key or value is missing or the value is not a DWORD.
[[nodiscard]] bool ReadRegistryDword(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                                     uint32_t& value);

// One value of any type, for readers that accept either a string or a DWORD
// and must tell a missing value from one of another type.
struct RegistryValue {
  enum class Type {
    Missing,  // the key or the value is not there
    String,   // REG_SZ: mText
    Dword,    // REG_DWORD: mNumber
    Other,    // another type, or a string too long for the buffers above
  };
  Type mType = Type::Missing;
  std::string mText;
  uint32_t mNumber = 0;
};

// Reads `valueName` of `subKey` below `root` in the same two views.
RegistryValue ReadRegistryValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName);

}  // namespace Morvane::Platform
