/*
 * Replaces folder macros in a text with the paths that the caller's lookup gives, scanning once
 * from left to right. Bracketed text that is no macro, or whose folder is unavailable, stays as it
 * is.
 */
#include "scanner/PathMacros.h"

#include <cstdlib>

namespace Morvane::UpdateManager {

namespace {

struct Macro {
  const char* mText;
  KnownFolder mFolder;
};

const Macro kMacros[] = {
    {"<pf86>", KnownFolder::ProgramFilesX86},
    {"<pf64>", KnownFolder::ProgramFilesX64},
    {"<data>", KnownFolder::ProgramData},
    {"<user>", KnownFolder::Profile},
};
// Each text in kMacros has this length; one of another length would never be matched.
constexpr size_t kMacroLength = 6;

// The folder a macro stands for; false when it is no macro or unavailable.
bool FolderOf(const std::string& candidate, const KnownFolderLookup& lookup, std::string& folder) {
  for (const Macro& macro : kMacros) {
    if (candidate != macro.mText) continue;
    if (lookup(macro.mFolder, folder)) return true;
    // Only the 64-bit program folder has a fallback, built from the system drive: "C:" gives
    // "C:\Program Files".
    if (macro.mFolder != KnownFolder::ProgramFilesX64) return false;
    const char* drive = std::getenv("SystemDrive");
    if (!drive || !*drive) return false;
    folder = std::string(drive) + "\\Program Files";
    return true;
  }
  return false;
}

}  // namespace

std::string ExpandPathMacros(const std::string& text, const KnownFolderLookup& lookup) {
  std::string result = text;
  size_t position = 0;
  for (;;) {
    const size_t open = result.find('<', position);
    if (open == std::string::npos) break;
    const size_t close = result.find('>', open + 1);
    if (close == std::string::npos) break;
    std::string folder;
    if (close - open + 1 == kMacroLength &&
        FolderOf(result.substr(open, kMacroLength), lookup, folder)) {
      result.replace(open, kMacroLength, folder);
      // Goes on behind the inserted folder, so a '<' inside it is not expanded again.
      position = open + folder.size();
    } else {
      position = close + 1;
    }
  }
  return result;
}

}  // namespace Morvane::UpdateManager
