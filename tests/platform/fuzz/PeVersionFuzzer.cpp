// libFuzzer entry: any bytes fed to the version-resource reader must end in
// an answer, without reading out of bounds or looping.
#include <cstddef>
#include <cstdint>

#include "PeVersionResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Morvane::Platform::FileVersion version;
  Morvane::Platform::ReadPeFileVersion(data, size, version);
  return 0;
}
