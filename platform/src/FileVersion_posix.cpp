/*
 * Reads a Windows executable's version without the Windows API: a file source serves byte ranges
 * to the PE parser, which fills in the version.
 */
#include "platform/FileVersion.h"

#include <fstream>

#include "PeVersionResource.h"

namespace Morvane::Platform {

namespace {

// Reads the file piece by piece, so a large executable is never loaded whole.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : mIn(path, std::ios::binary) {
    // A file that cannot be opened or measured keeps size 0.
    if (mIn && mIn.seekg(0, std::ios::end)) {
      const std::streamoff end = mIn.tellg();
      if (end >= 0) mSize = static_cast<uint64_t>(end);
    }
  }
  uint64_t Size() override { return mSize; }
  bool Read(uint64_t offset, void* out, size_t size) override {
    // Subtracting avoids overflow: with 100 bytes, offset 90 and size 20 fail because 20 > 10.
    if (offset > mSize || size > mSize - offset) return false;
    // Flags left by an earlier failed read would make the seek fail.
    mIn.clear();
    if (!mIn.seekg(static_cast<std::streamoff>(offset))) return false;
    return static_cast<bool>(mIn.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
  }

 private:
  std::ifstream mIn;
  uint64_t mSize = 0;
};

}  // namespace

bool GetFileVersion(const std::string& path, FileVersion& version) {
  FileSource source(path);
  return ReadPeFileVersion(source, version);
}

}  // namespace Morvane::Platform
