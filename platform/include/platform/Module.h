// The running module and thread.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::Platform {

// Full path (UTF-8) of the module (executable or shared library) that
// contains this code; empty on failure, after a line on standard error.
std::string GetModuleFilePath();

// The operating system's id of the calling thread.
uint32_t GetCurrentThreadId();

// True when the Windows API of this process is Wine's (its ntdll exports
// wine_get_version), whose display drivers need some help with repaints.
bool IsRunningUnderWine();

}  // namespace Morvane::Platform
