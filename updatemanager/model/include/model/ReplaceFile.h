// Replacing a small file the updater keeps (the rollback memory, the trusted
// key set) in one step.
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

// Makes `file`'s folder (readable by the user alone), writes `content` to a
// fresh name beside `file` (created only where nothing, not even a link, is
// there, for the user alone) and renames it over `file`. False with the
// reason in `error` otherwise; nothing is left beside `file` then.
[[nodiscard]] bool ReplaceFileOwnerOnly(const boost::filesystem::path& file, const std::string& content,
                                        std::string& error);

}  // namespace Morvane::UpdateManager
