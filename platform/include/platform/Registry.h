// Read access to the system registry (RegOpenKeyExW / RegQueryValueExW on
// Windows). Elsewhere a JSON file stands in for it:
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Product": {"InstallDir": "/opt/product"}}}
// named by the environment variable UPDATER_REGISTRY_FILE (default
// /etc/updater/registry.json) and read anew on every call. Root, key and
// value names match case-insensitively; only string values exist.
//
// Thread rules: every function may be called from any thread.
#pragma once

#include <cstddef>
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
bool ReadRegistryString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::string& value);

}  // namespace Morvane::Platform
