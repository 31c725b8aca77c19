// Our own reader of the version resource of PE/COFF executables (PE32 and
// PE32+): section table, resource directory (RT_VERSION), VS_VERSIONINFO and
// its VS_FIXEDFILEINFO. Pure code with strict bounds checks: every offset
// and size is checked against the input, the directory walk has a fixed
// depth, and nothing larger than the input is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/FileVersion.h"

namespace Morvane::Platform {

// Random access to the bytes of one file or buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() = 0;
  // Copies `size` bytes at `offset` into `out`; false, with `out` in any
  // state, when the range does not lie within Size() or cannot be read.
  virtual bool Read(uint64_t offset, void* out, size_t size) = 0;
};

// Finds the file version in the fixed file information of the resource
// VS_VERSION_INFO (id 1, first language) of type RT_VERSION. Returns false,
// leaving `version` untouched, for anything else.
bool ReadPeFileVersion(ByteSource& source, FileVersion& version);

// The same over a buffer in memory.
bool ReadPeFileVersion(const uint8_t* data, size_t size, FileVersion& version);

// Resource types, as the resource directory numbers them.
inline constexpr uint32_t kPeResourceIcon = 3;
inline constexpr uint32_t kPeResourceGroupIcon = 14;
inline constexpr uint32_t kPeResourceVersion = 16;
inline constexpr uint32_t kPeResourceManifest = 24;

// Copies the bytes of the resource of `type` with numeric id `id` (first
// language) into `bytes`; with `id` 0, of the first resource of that type,
// named or numbered. False, leaving `bytes` untouched, when there is none or
// the file is malformed.
bool ReadPeResource(ByteSource& source, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes);

// The same over a buffer in memory.
bool ReadPeResource(const uint8_t* data, size_t size, uint32_t type, uint32_t id, std::vector<uint8_t>& bytes);

}  // namespace Morvane::Platform
