// The running module and thread.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::Platform {

// Full path of the module (executable or shared library) that contains this
// code; empty on failure, after a line on standard error.
std::string GetModuleFilePath();

// The operating system's id of the calling thread.
uint32_t GetCurrentThreadId();

}  // namespace Morvane::Platform
