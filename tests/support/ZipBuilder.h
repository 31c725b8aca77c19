// ZIP archives written byte by byte, so tests can use entry names that no
// archiver would write (absolute, "..") and damage archives on purpose.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Morvane::Test {

class ZipBuilder {
 public:
  // Adds a stored (uncompressed) entry; a name ending in "/" is a folder.
  ZipBuilder& Add(const std::string& name, const std::string& content);

  // The whole archive: local entries, central directory, end record.
  std::string Bytes() const;
  // Writes Bytes() to `path` and returns the path.
  std::string Write(const std::string& path) const;

 private:
  std::vector<std::pair<std::string, std::string>> mEntries;
};

}  // namespace Morvane::Test
