// Confirm files: a JSON file beside a downloaded installer or component that
// records its size, MD5 and extension once the download has been verified.
// Only a file with a valid confirm file counts as completely downloaded.
// Thread rules: the free functions touch only the files they are given and may
// run on any thread.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// `path` + ".confirm".
boost::filesystem::path ConfirmPathOf(const std::string& path);

// Writes the confirm file of `path`, or of `installerPath` (the installer
// state's local installer path) when `path` is empty, replacing any existing
// one: {"size", "checksum", "extension"}, every value a string. An empty
// `checksum` or `extension` is taken from the file itself. Throws
// boost::property_tree::json_parser_error ("cannot open file", "write error").
void WriteConfirmFile(const boost::filesystem::path& installerPath, const std::string& checksum,
                      const std::string& extension, const std::string& path);

// The extension (with its dot) the install routines must treat `path` as
// having: the confirm file's non-empty "extension", else the path's own.
std::string ReadConfirmExtension(const boost::filesystem::path& path);

// True when `filePath` is not empty, its size equals the "size" recorded in
// `confirmPath` and, when `expectedChecksum` is given (the release's MD5),
// the recorded "checksum" equals it: a file of the right size from another
// release is no confirmed download. An invalid confirm file is deleted; the
// file itself stays. Never throws.
bool IsConfirmValid(const std::string& filePath, const std::string& confirmPath,
                    const std::string& expectedChecksum = std::string());

}  // namespace Morvane::UpdateManager
