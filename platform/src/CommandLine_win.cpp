/*
 * Gives the process's arguments as UTF-8, without the program name.
 */
#include "platform/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/Utf8.h"

namespace Morvane::Platform {

std::vector<std::string> GetProcessArguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(argv[i]));
  // The pointers and their strings share one block, so one free releases all.
  LocalFree(argv);
  return args;
}

}  // namespace Morvane::Platform
