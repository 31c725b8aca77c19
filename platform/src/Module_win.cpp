#include "platform/Module.h"

#include <windows.h>

#include <cstdio>

#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

// The longest path the wide file functions accept.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::string GetModuleFilePath() {
  HMODULE module = nullptr;
  // Without a handle the lookup below names the executable, the best remaining answer.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&GetModuleFilePath), &module))
    std::fprintf(stderr, "GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));

  // Wide and then UTF-8, like every path of the program: a folder name
  // outside the ANSI code page survives.
  std::wstring name(kLongestPath, L'\0');
  const DWORD length = GetModuleFileNameW(module, name.data(), kLongestPath);
  // A name that filled the buffer was cut short.
  if (length == 0 || length >= kLongestPath) {
    std::fprintf(stderr, "GetModuleFileNameA returned %d\n", static_cast<int>(GetLastError()));
    return {};
  }
  name.resize(length);
  return WideToUtf8(name);
}

bool IsRunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::GetCurrentThreadId()); }

}  // namespace Morvane::Platform
