// The version resource of executable files (GetFileVersionInfoW and
// VerQueryValueW on Windows; elsewhere our own reader of the PE/COFF
// resource section, PeVersionResource.h).
//
// Thread rules: may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Morvane::Platform {

// The file version of a resource's fixed file information (VS_FIXEDFILEINFO
// dwFileVersionMS and dwFileVersionLS): major.minor in the most significant
// word, build.revision in the least significant one, high 16 bits first.
struct FileVersion {
  uint32_t mMostSignificant = 0;
  uint32_t mLeastSignificant = 0;
};

// Reads the fixed file information of the version resource of the file at
// `path` (narrow: ANSI code page on Windows, UTF-8 elsewhere). Returns false,
// leaving `version` untouched, when the file cannot be read, is not a PE
// file, has no version resource or no valid fixed file information.
bool GetFileVersion(const std::string& path, FileVersion& version);

}  // namespace Morvane::Platform
