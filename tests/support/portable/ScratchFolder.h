// A temporary folder for tests that may use nothing beyond the standard
// library (the platform tests); elsewhere TempFolder does the same.
#pragma once

#include <string>

namespace Morvane::Test {

// A fresh folder under the system's temporary folder, removed with its
// content (standard library only, unlike TempFolder).
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return mPath; }
  // Writes `content` to `name` (binary) and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string mPath;
};

}  // namespace Morvane::Test
