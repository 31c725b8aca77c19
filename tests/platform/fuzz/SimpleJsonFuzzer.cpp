// libFuzzer entry for the registry stand-in's JSON reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SimpleJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Morvane::Platform::JsonValue value;
  Morvane::Platform::ParseJson(std::string(reinterpret_cast<const char*>(data), size), value);
  return 0;
}
