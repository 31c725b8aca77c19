// Reading and replacing the small files the updater keeps (the rollback
// memory, the server pauses, the trusted key set).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// Makes `file`'s folder (readable by the user alone), writes `content` to a
// fresh name beside `file` (created only where nothing, not even a link, is
// there, for the user alone) and renames it over `file`. False with the
// reason in `error` otherwise; nothing is left beside `file` then.
[[nodiscard]] bool ReplaceFileOwnerOnly(const boost::filesystem::path& file, const std::string& content,
                                        std::string& error);

// The text of `file`, read by the rules of Platform::ReadSmallFile (no links,
// a regular file of the user's, at most `maxBytes`). With a `header`, the file
// must start with that line, and the text after it is given. None when the
// file is missing, refused or not ours; every case but a missing file logs
// one error line "NAME PATH WHY; OUTCOME" in `category` (`name` as "Installed
// versions file", `outcome` as "counted as nothing installed").
[[nodiscard]] std::optional<std::string> ReadKeptFile(const char* category, const boost::filesystem::path& file,
                                                      size_t maxBytes, const std::string& name,
                                                      const std::string& outcome, const std::string& header = "");

}  // namespace Morvane::UpdateManager
