// The local HTML copy of a product's release notes, which the user interface
// opens through a "file://" address.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// The page's content: the style block, two line ends, then `notes` (UTF-8;
// invalid sequences become U+FFFD) with typographic quotes made plain, every
// "\n" written as CR LF.
std::string ReleaseNotesPageContent(const std::string& notes);

// The folder of the pages: "temp" under `resourcesFolder` (a separator is
// put between them when the folder text does not end in one).
std::string ReleaseNotesFolder(const std::string& resourcesFolder);

// The "file://" address of an absolute path: forward slashes, and a third
// slash before a drive letter ("file:///C:/x"), as browsers expect.
std::string FileAddress(const boost::filesystem::path& absolutePath);

// Writes the page of product (`type`, `id`) as "temp/<type>_<id>.html" under
// `resourcesFolder` and returns its "file://" address. Returns "" (no page)
// when `notes` is empty, when the folder's parent does not exist, when the
// name would not be a plain file name (logged), or when the file cannot be
// opened. Throws boost::filesystem::filesystem_error on other file-system
// trouble.
std::string WriteReleaseNotesPage(const std::string& resourcesFolder, const std::string& type, const std::string& id,
                                  const std::string& notes);

}  // namespace Morvane::UpdateManager
