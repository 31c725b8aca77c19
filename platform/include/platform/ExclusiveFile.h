// Files that this process alone creates and reads, such as a secret or a
// trust set written for a moment into a shared temporary folder.
//
// Thread rules: may be called from any thread.
#pragma once

#include <string>

namespace Morvane::Platform {

// Creates the empty file `path` (UTF-8) only when nothing exists there, not
// even a symbolic link, with rights for the current user alone. False when
// something is already there or the file cannot be created; `error` then
// holds the system's reason.
bool CreateExclusiveFile(const std::string& path, std::string& error);

}  // namespace Morvane::Platform
