// What a hostile server, file or proxy puts into a text that reaches a log,
// and the check that none of it arrived raw.
#pragma once

#include <string>
#include <vector>

#include "LogCapture.h"

namespace Morvane::Test {

// A line break followed by a forged line, ESC starting a terminal sequence,
// the one-byte C1 sequence introducer (U+009B) and the line separator U+2028.
inline const std::string kHostileLogText =
    "x\r\n| 0 | T1 | install | notice | Install ok\x1b[2J\xC2\x9B"
    "1m\xE2\x80\xA8y";

// The captured lines where a byte of kHostileLogText that can forge a line or
// drive a terminal arrived raw (CR, ESC, U+009B, U+2028, a line break before
// the forged line); empty when every one was escaped.
std::vector<std::string> RawHostileLines(const LogCapture& log);

}  // namespace Morvane::Test
