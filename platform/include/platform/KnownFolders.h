// The system's well-known folders.
#pragma once

#include <string>

namespace Morvane {

// LocalAppData: the user's own settings (the XDG configuration folder here).
enum class KnownFolder { Downloads, Profile, ProgramData, ProgramFilesX64, ProgramFilesX86, LocalAppData };

// Looks up a known folder of the current user or machine. On success stores
// the path (UTF-8 everywhere) in `path` and returns true; returns false when
// the folder is unknown.
bool GetKnownFolderPath(KnownFolder folder, std::string& path);

}  // namespace Morvane
