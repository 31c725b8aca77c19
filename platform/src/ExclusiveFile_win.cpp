#include "platform/ExclusiveFile.h"

#include <windows.h>
#include <sddl.h>

#include "OwnerOnlyDescriptor_win.h"
#include "Text_win.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

std::string LastErrorText() {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(code);
  if (length > 0 && text) {
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    result += ": " + WideToUtf8(wide);
  }
  if (text) LocalFree(text);
  return result;
}

}  // namespace

bool CreateExclusiveFile(const std::string& path, std::string& error) {
  OwnerOnlyDescriptor descriptor;
  if (!descriptor.Get()) {
    error = LastErrorText();
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.Get(), FALSE};
  // CREATE_NEW fails when anything, a link included, is already at the path.
  const HANDLE file = CreateFileW(NarrowToWide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  CloseHandle(file);
  return true;
}

}  // namespace Morvane::Platform
