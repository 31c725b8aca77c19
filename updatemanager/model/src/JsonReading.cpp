/*
 * Reads JSON from a stream or a file into a property tree, after checking how deeply its brackets
 * nest. The whole text is loaded first because it is passed over twice, by the depth scan and then
 * by the parser. A file that does not open, excessive nesting and bad syntax all surface as
 * json_parser_error with the caller's file name.
 */
#include "model/JsonReading.h"
#include "model/FilePaths.h"

#include <iterator>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <fstream>

namespace Morvane::UpdateManager {

namespace {

// The line of the first place where the nesting exceeds the limit; 0 when it
// never does. Brackets inside strings do not count.
unsigned long LineOfExcessiveNesting(const std::string& text) {
  size_t depth = 0;
  unsigned long line = 1;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (inString) {
      // Skips the escaped character, so that an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The depth is raised before the test: exactly kMaxJsonDepth open brackets pass, one more
      // does not.
      if (++depth > kMaxJsonDepth) return line;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is left to the parser; lowering the unsigned count
      // there would wrap it to a huge number.
      --depth;
    }
  }
  return 0;
}

}  // namespace

void ReadJson(std::istream& in, boost::property_tree::ptree& tree, const std::string& fileName) {
  using boost::property_tree::json_parser::json_parser_error;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Has to run before read_json, whose parser recurses once per nesting level.
  if (const unsigned long line = LineOfExcessiveNesting(text))
    throw json_parser_error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels", fileName, line);
  std::istringstream stream(text);
  try {
    boost::property_tree::read_json(stream, tree);
  } catch (const json_parser_error& e) {
    // The stream reader knows no file name.
    throw json_parser_error(e.message(), fileName, e.line());
  }
}

void ReadJsonFile(const boost::filesystem::path& path, boost::property_tree::ptree& tree) {
  std::ifstream in(StreamPath(path), std::ios::binary);
  if (!in) throw boost::property_tree::json_parser_error("cannot open file", path.string(), 0);
  ReadJson(in, tree, path.string());
}

}  // namespace Morvane::UpdateManager
