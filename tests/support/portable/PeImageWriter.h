// Writes minimal Windows executables (PE32+ or PE32) with one resource
// section, for tests of the version-resource reader and the version finders.
// Standard library only, so the platform tests can use it under MinGW too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::Test {

struct PeImageOptions {
  bool mPe32Plus = true;
  // False: the resource tree holds a manifest (RT_MANIFEST) instead of the
  // version resource.
  bool mWithVersionResource = true;
  uint16_t mMajor = 1;
  uint16_t mMinor = 0;
  uint16_t mBuild = 0;
  uint16_t mRevision = 0;
};

// The bytes of an image and the file offsets of its structures, so tests can
// cut or corrupt it at known places.
struct PeImage {
  std::string mBytes;
  size_t mPeSignature = 0;
  size_t mOptionalHeader = 0;
  size_t mSectionTable = 0;
  size_t mResourceSection = 0;
  size_t mDataEntry = 0;
  size_t mVersionInfo = 0;
  size_t mFixedFileInfo = 0;
  // Every offset at which one structure ends and the next begins, in order,
  // followed by the file size.
  std::vector<size_t> mBoundaries;
};

// Builds an image as a linker lays it out: headers padded to the file
// alignment, the resource section at virtual address 0x1000.
PeImage BuildPeImage(const PeImageOptions& options);

// Little-endian stores into an image's bytes, for tests that corrupt it.
void PutU16(std::string& bytes, size_t offset, uint16_t value);
void PutU32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace Morvane::Test
