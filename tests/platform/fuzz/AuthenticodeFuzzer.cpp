// libFuzzer entry: any bytes fed to the Authenticode reader must end in an
// answer, without reading out of bounds, leaking or looping.
#include <cstddef>
#include <cstdint>

#include "authenticode/AuthenticodeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Morvane::UpdateManager::ReadAuthenticode(data, size);
  return 0;
}
