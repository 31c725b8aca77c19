#include "platform/CommandLine.h"

#include <fstream>
#include <iterator>

namespace Morvane::Platform {

std::vector<std::string> GetProcessArguments() {
  // The kernel keeps argv as NUL-separated strings; the first is the program.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace Morvane::Platform
