// ZIP archives written byte by byte, so tests can use entry names that no
// archiver would write (absolute, "..") and damage archives on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Morvane::Test {

class ZipBuilder {
 public:
  // Adds a stored (uncompressed) entry; a name ending in "/" is a folder.
  ZipBuilder& Add(const std::string& name, const std::string& content);
  // Adds a stored entry whose central directory declares `declaredSize`
  // bytes, whatever its content and local header hold (a lying archive).
  ZipBuilder& AddDeclaring(const std::string& name, const std::string& content, uint32_t declaredSize);

  // The whole archive: local entries, central directory, end record.
  std::string Bytes() const;
  // Writes Bytes() to `path` and returns the path.
  std::string Write(const std::string& path) const;

 private:
  struct Entry {
    std::string mName;
    std::string mContent;
    uint32_t mDeclaredSize;
  };
  std::vector<Entry> mEntries;
};

}  // namespace Morvane::Test
