// Stand-in for installers and products in the Windows tests. Records its
// arguments, one "[argument]" line each, in "<own path>.args" and exits with
// the code written in "<own path>.exit". With "--replace-with PROGRAM" it
// replaces itself by PROGRAM, as the updater does with the product.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/CommandLine.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

int main() {
  const std::vector<std::string> args = Morvane::Platform::GetProcessArguments();
  if (args.size() == 2 && args[0] == "--replace-with") {
    Morvane::Platform::ReplaceProcess(args[1], {"\"" + args[1] + "\"", "\"x y\"", "--disable-auto-update"});
    return 99;  // only reached when the start failed
  }

  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 98;
  const fs::path path(self);

  // Written aside and renamed, so that a reader never sees half a record.
  fs::path partial = path, record = path;
  partial += L".args.part";
  record += L".args";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (const auto& arg : args) out << '[' << arg << "]\n";
  }
  std::error_code ignored;
  fs::rename(partial, record, ignored);

  fs::path exitFile = path;
  exitFile += L".exit";
  std::ifstream in(exitFile);
  int code = 0;
  in >> code;
  return code;
}
