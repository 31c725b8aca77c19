#include "model/VersionNumber.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <vector>

namespace Morvane::UpdateManager {

uint64_t VersionNumber(const std::string& text) {
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, [](char c) { return c == '.'; });
  if (pieces.size() < 2) return 0;

  uint64_t result = 0;
  for (size_t i = 0; i < 4; ++i) {
    uint16_t value = 0;
    if (i < pieces.size() && !boost::conversion::try_lexical_convert(pieces[i], value)) return 0;
    result = (result << 16) | value;
  }
  return result;
}

}  // namespace Morvane::UpdateManager
