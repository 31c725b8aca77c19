// The path macros of scanner definitions: "<pf64>", "<pf86>", "<data>" and
// "<user>" stand for standard folders of the machine and the user.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/KnownFolders.h"

namespace Morvane::UpdateManager {

// Replaces each "<word>" of `text` (the brackets included in what `resolve`
// gets) by what `resolve` returns; a bracketed text it declines stays as
// written. Inserted text is never expanded again.
std::string ExpandBracketed(const std::string& text,
                            const std::function<std::optional<std::string>(const std::string&)>& resolve);

// Finds one known folder; GetKnownFolderPath unless a test replaces it.
using KnownFolderLookup = std::function<bool(KnownFolder, std::string&)>;

// Replaces each macro by its folder and leaves any other bracketed text as
// written. A folder that cannot be obtained leaves its macro in place, except
// "<pf64>", which then falls back to %SystemDrive% + "\Program Files".
// Inserted folders are never expanded again.
std::string ExpandPathMacros(const std::string& text, const KnownFolderLookup& lookup = GetKnownFolderPath);

}  // namespace Morvane::UpdateManager
