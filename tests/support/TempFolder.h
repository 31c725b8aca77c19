// A fresh folder under the system's temporary folder, removed with its content.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::Test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const boost::filesystem::path& Path() const { return mPath; }
  // Path of `name` inside the folder.
  std::string operator/(const std::string& name) const { return (mPath / name).string(); }
  // Writes `content` to `name` (binary) and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  // Whole content of a file; empty when absent.
  static std::string ReadFile(const std::string& path);

 private:
  boost::filesystem::path mPath;
};

}  // namespace Morvane::Test
