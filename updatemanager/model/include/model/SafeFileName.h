// File names that come from outside (server addresses, product keys) and
// must not leave the folder they are written to.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// True when `name` is a plain file name on both Windows and POSIX: not empty,
// not "." or "..", no path separator, drive colon, character that Windows
// forbids (<>:"|?*) or control character.
bool IsSafeFileName(const std::string& name);

// The last segment of an address's path, without query and fragment; the
// whole address (without them) when it has no "/".
std::string DownloadFileNameOf(const std::string& url);

// A stable replacement for an unsafe download name: "download-" and a digest
// of the address, plus the address's extension when that is plain.
std::string SafeDownloadName(const std::string& url);

}  // namespace Morvane::UpdateManager
