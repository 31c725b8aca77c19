/*
 * Turns the settings of a fake program into text between two markers and back: the record path, a
 * line of exit codes and, when set, the release path.
 */
#include "FakeProgramTrailer.h"

#include <sstream>

namespace Morvane::Test {

namespace {

const char kBegin[] = "\n#fake-program\n";
const char kEnd[] = "\n#end\n";

}  // namespace

std::string FakeProgramTrailer(const FakeProgramSettings& settings) {
  std::ostringstream trailer;
  trailer << kBegin << settings.mRecord << '\n';
  for (size_t i = 0; i < settings.mExitCodes.size(); ++i) trailer << (i ? " " : "") << settings.mExitCodes[i];
  if (!settings.mReleasePath.empty()) trailer << '\n' << settings.mReleasePath;
  trailer << kEnd;
  return trailer.str();
}

bool ParseFakeProgramTrailer(const std::string& image, FakeProgramSettings& settings) {
  // Searches from the end, because the program's own image holds the marker text as a constant
  // before the appended trailer.
  const size_t begin = image.rfind(kBegin);
  if (begin == std::string::npos) return false;
  const size_t end = image.find(kEnd, begin);
  if (end == std::string::npos) return false;
  std::istringstream in(image.substr(begin + sizeof(kBegin) - 1, end - begin - (sizeof(kBegin) - 1)));
  FakeProgramSettings parsed;
  if (!std::getline(in, parsed.mRecord) || parsed.mRecord.empty()) return false;
  std::string codes;
  // An empty list leaves this line blank and yields no codes; "3 0" yields {3, 0}.
  std::getline(in, codes);
  std::istringstream codeStream(codes);
  for (int code; codeStream >> code;) parsed.mExitCodes.push_back(code);
  std::getline(in, parsed.mReleasePath);
  // Assigned only here, so a failed parse leaves the caller's settings untouched.
  settings = parsed;
  return true;
}

}  // namespace Morvane::Test
