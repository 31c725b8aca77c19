/*
 * Finds the real path of the module that holds this code and answers small questions about the
 * running process.
 */
#include "platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace Morvane::Platform {

std::string GetModuleFilePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetModuleFilePath), &info) == 0 || !info.dli_fname) {
    std::fprintf(stderr, "GetModuleHandle returned %d\n", 0);
    return {};
  }
  char resolved[PATH_MAX];
  // This fails when argv[0] is a bare name found through PATH and no such file is in the current
  // folder.
  if (realpath(info.dli_fname, resolved)) return resolved;
  // dladdr names the main program by argv[0]; /proc knows its real path.
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
  if (n <= 0) {
    std::fprintf(stderr, "GetModuleFileNameA returned %d\n", 0);
    return {};
  }
  // readlink adds no terminator; the size passed above left one byte for it.
  resolved[n] = '\0';
  return resolved;
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool IsRunningUnderWine() { return false; }

}  // namespace Morvane::Platform
