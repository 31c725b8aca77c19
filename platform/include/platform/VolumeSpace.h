// How much room is left on a volume.
//
// Thread rules: may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::Platform {

struct VolumeSpace {
  int64_t mAvailable = 0;  // Bytes the current user may still write.
  int64_t mTotal = 0;      // Size of the volume in bytes.
};

// Fills `space` for the volume holding `path` (UTF-8, an existing file or
// folder). False when the system cannot tell.
bool GetVolumeSpace(const std::string& path, VolumeSpace& space);

}  // namespace Morvane::Platform
