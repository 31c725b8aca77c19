// Paths in the program are UTF-8 text. These helpers hand them to the system
// in its own form (wide names on Windows), so that no path depends on the
// ANSI code page: a user name outside it (Cyrillic on a Western system)
// still gives a usable Downloads folder.
#pragma once

#include <filesystem>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// Makes boost::filesystem convert narrow path text as UTF-8. Idempotent;
// call at start-up, before other threads use paths (the setting is global).
void UseUtf8Paths();

// The same path as the standard library's type, for file streams, which
// then open it by its wide name on Windows.
inline std::filesystem::path StreamPath(const boost::filesystem::path& path) {
  return std::filesystem::path(path.native());
}

}  // namespace Morvane::UpdateManager
