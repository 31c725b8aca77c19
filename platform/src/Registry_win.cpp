#include "platform/Registry.h"

#include <windows.h>

#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::CurrentUser:
      return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::ClassesRoot:
      return HKEY_CLASSES_ROOT;
  }
  return HKEY_LOCAL_MACHINE;
}

class OpenKey {
 public:
  OpenKey(HKEY root, const std::wstring& subKey, REGSAM access)
      : mOpen(RegOpenKeyExW(root, subKey.c_str(), 0, access, &mKey) == ERROR_SUCCESS) {}
  ~OpenKey() {
    if (mOpen) RegCloseKey(mKey);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  bool IsOpen() const { return mOpen; }
  HKEY Get() const { return mKey; }

 private:
  HKEY mKey = nullptr;
  bool mOpen;
};

bool TryRead(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM access, std::string& value) {
  const OpenKey key(root, subKey, access);
  if (!key.IsOpen()) return false;

  constexpr size_t kUnits = kRegistryWideBufferBytes / sizeof(wchar_t);
  wchar_t data[kUnits];
  DWORD type = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;

  // Stored strings need not end with a terminator, but one must fit the buffer.
  const size_t units = size / sizeof(wchar_t);
  std::wstring text(data, units);
  const size_t end = text.find(L'\0');
  if (end == std::wstring::npos && units == kUnits) return false;
  if (end != std::wstring::npos) text.resize(end);
  std::string narrow = WideToUtf8(text);
  if (narrow.size() + 1 > kRegistryNarrowBufferBytes) return false;
  value = std::move(narrow);
  return true;
}

}  // namespace

bool ReadRegistryString(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::string& value) {
  const HKEY rootKey = RootKey(root);
  return TryRead(rootKey, subKey, valueName, KEY_READ | KEY_WOW64_64KEY, value) ||
         TryRead(rootKey, subKey, valueName, KEY_READ, value);
}

}  // namespace Morvane::Platform
