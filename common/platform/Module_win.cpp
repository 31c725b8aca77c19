#include "platform/Module.h"

#include <windows.h>

#include <cstdio>

namespace Morvane::Platform {

std::string GetModuleFilePath() {
  HMODULE module = nullptr;
  // Without a handle the lookup below names the executable, the best remaining answer.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&GetModuleFilePath), &module))
    std::fprintf(stderr, "GetModuleHandle returned %d\n", static_cast<int>(GetLastError()));

  char name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
  // A name that filled the buffer was cut short.
  if (length == 0 || length >= MAX_PATH) {
    std::fprintf(stderr, "GetModuleFileNameA returned %d\n", static_cast<int>(GetLastError()));
    return {};
  }
  return std::string(name, length);
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::GetCurrentThreadId()); }

}  // namespace Morvane::Platform
