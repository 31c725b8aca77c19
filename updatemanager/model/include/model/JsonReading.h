// JSON reading for documents that come from outside (definition files,
// version files): Boost's property-tree reader, guarded against nesting so
// deep that its recursion would exhaust the stack.
#pragma once

#include <istream>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Morvane::UpdateManager {

// Deepest nesting of arrays and objects that ReadJson accepts.
constexpr size_t kMaxJsonDepth = 512;

// Reads the whole of `in` into `tree` like boost::property_tree::read_json.
// Throws json_parser_error, naming `fileName`, on a syntax error or when the
// nesting is deeper than kMaxJsonDepth.
void ReadJson(std::istream& in, boost::property_tree::ptree& tree, const std::string& fileName);

// ReadJson of the file at `path`; a file that cannot be opened throws
// json_parser_error "cannot open file" as well. Stream errors (a folder, say)
// arrive as std::ios_base::failure.
void ReadJsonFile(const boost::filesystem::path& path, boost::property_tree::ptree& tree);

}  // namespace Morvane::UpdateManager
