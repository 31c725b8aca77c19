/*
 * Picks out the captured lines in which a control byte, a Unicode separator or a forged row
 * survived unescaped, each line once.
 */
#include "HostileText.h"

namespace Morvane::Test {

std::vector<std::string> RawHostileLines(const LogCapture& log) {
  std::vector<std::string> raw;
  for (const std::string& line : log.Lines()) {
    for (const char* bytes : {"\r", "\x1b", "\xC2\x9B", "\xE2\x80\xA8", "\n| 0 | T1 |"}) {
      if (line.find(bytes) != std::string::npos) {
        raw.push_back(line);
        break;
      }
    }
  }
  return raw;
}

}  // namespace Morvane::Test
