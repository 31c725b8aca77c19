/*
 * Reads one registry value, asking the 64-bit view first and the default view second. Each attempt
 * opens the key, reads into a fixed buffer and sorts the outcome into missing, present but
 * unusable, string or number. A usable first answer ends the search; otherwise the two outcomes
 * are weighed against each other.
 */
#include "platform/Registry.h"

#include <windows.h>

#include <cstring>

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
  // Must stay declared before mOpen, whose initialiser calls RegOpenKeyExW and so fills mKey; in
  // the reverse order the nullptr here would overwrite the opened handle.
  HKEY mKey = nullptr;
  bool mOpen;
};

// One value of the key in one view; Missing when the key or value is absent.
RegistryValue TryRead(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM access) {
  RegistryValue result;
  const OpenKey key(root, subKey, access);
  if (!key.IsOpen()) return result;

  constexpr size_t kUnits = kRegistryWideBufferBytes / sizeof(wchar_t);
  wchar_t data[kUnits];
  DWORD type = 0;
  DWORD size = sizeof(data);
  const LSTATUS status =
      RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  if (status == ERROR_FILE_NOT_FOUND) return result;
  // Present, but too long for the buffer or of a type read here.
  result.mType = RegistryValue::Type::Other;
  if (status != ERROR_SUCCESS) return result;
  if (type == REG_DWORD) {
    // The registry does not enforce that data marked REG_DWORD has four bytes, so another size
    // stays Other.
    if (size != sizeof(DWORD)) return result;
    DWORD number = 0;
    memcpy(&number, data, sizeof(number));
    result.mType = RegistryValue::Type::Dword;
    result.mNumber = number;
    return result;
  }
  if (type != REG_SZ) return result;

  // Stored strings need not end with a terminator, but one must fit the buffer.
  const size_t units = size / sizeof(wchar_t);
  // size counts bytes, and the division drops an odd last one.
  std::wstring text(data, units);
  const size_t end = text.find(L'\0');
  // A completely filled buffer without a terminator is refused: with room for 4 units, an
  // unterminated "abcd" stays Other, while "abc" is accepted.
  if (end == std::wstring::npos && units == kUnits) return result;
  // Text after the first terminator is dropped.
  if (end != std::wstring::npos) text.resize(end);
  std::string narrow = WideToUtf8(text);
  if (narrow.size() + 1 > kRegistryNarrowBufferBytes) return result;
  result.mType = RegistryValue::Type::String;
  result.mText = std::move(narrow);
  return result;
}

}  // namespace

RegistryValue ReadRegistryValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& valueName) {
  const HKEY rootKey = RootKey(root);
  const RegistryValue wide = TryRead(rootKey, subKey, valueName, KEY_READ | KEY_WOW64_64KEY);
  if (wide.mType == RegistryValue::Type::String || wide.mType == RegistryValue::Type::Dword) return wide;
  const RegistryValue plain = TryRead(rootKey, subKey, valueName, KEY_READ);
  // A value missing from the default view must not hide one the 64-bit view found but could not
  // use, so Other wins over Missing. In the remaining cases the second answer stands.
  return plain.mType == RegistryValue::Type::Missing ? wide : plain;
}

}  // namespace Morvane::Platform
