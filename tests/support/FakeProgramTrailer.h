// The settings of a fake program, kept in a trailer after its executable
// image (see FakeProgramMain.cpp). Shared by the program and the tests that
// write it; needs nothing beyond the standard library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace Morvane::Test {

// Ends one run's block in the ".runs" file; arguments never hold it.
inline const char kFakeProgramRunEnd[] = "\x1e";

struct FakeProgramSettings {
  std::string mRecord;          // path (UTF-8) without ".args" / ".runs", as the program names it
  std::vector<int> mExitCodes;  // by run; the last repeats; empty means 0
  std::string mReleasePath;     // when set, the program waits for this file before it exits
};

// The trailer to append to a copy of the program.
std::string FakeProgramTrailer(const FakeProgramSettings& settings);

// Reads the last trailer of `image`; false when there is none.
bool ParseFakeProgramTrailer(const std::string& image, FakeProgramSettings& settings);

// A UTF-8 path as the standard library's path type.
inline std::filesystem::path FileSystemPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

}  // namespace Morvane::Test
