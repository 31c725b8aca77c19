// A program that stands in for installers and products: each run records its
// arguments, one "[argument]" line each, and exits with a chosen code. A shell
// script on POSIX, a copy of the test child program on Windows.
#pragma once

#include <string>

namespace Morvane::Test {

class RecordingProgram {
 public:
  // Creates the program `name` (UTF-8, may name subfolders, which are
  // created; ".exe" is added on Windows) in `folder`.
  RecordingProgram(const std::string& folder, const std::string& name, int exitCode);

  // UTF-8 path of the program.
  const std::string& Path() const { return mPath; }
  // The path in double quotes, as the first element of an argument vector.
  std::string Quoted() const { return "\"" + mPath + "\""; }
  // The arguments of the last run; empty when it never ran or got none.
  std::string Recorded() const;
  bool WasRun() const;

 private:
  std::string mPath;
};

}  // namespace Morvane::Test
