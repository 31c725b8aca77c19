/*
 * Expands bracketed words in text, with a general replacer that asks a callback for each word and
 * a path version whose callback looks up known folders. The text is scanned once from left to
 * right, and an opening bracket without a closing one ends the scan.
 */
#include "PathMacros.h"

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

// The folder a macro stands for; false when it is no macro or unavailable.
bool FolderOf(const std::string& candidate, const KnownFolderLookup& lookup, std::string& folder) {
  for (const Macro& macro : kMacros) {
    if (candidate != macro.mText) continue;
    if (lookup(macro.mFolder, folder)) return true;
    // Only the 64-bit program folder has a fallback, built from the system drive: "C:" gives
    // "C:\Program Files". The other macros fail here and so stay in the text.
    if (macro.mFolder != KnownFolder::ProgramFilesX64) return false;
    const char* drive = std::getenv("SystemDrive");
    if (!drive || !*drive) return false;
    folder = std::string(drive) + "\\Program Files";
    return true;
  }
  return false;
}

}  // namespace

std::string ExpandBracketed(const std::string& text,
                            const std::function<std::optional<std::string>(const std::string&)>& resolve) {
  std::string result = text;
  size_t position = 0;
  for (;;) {
    const size_t open = result.find('<', position);
    if (open == std::string::npos) break;
    const size_t close = result.find('>', open + 1);
    if (close == std::string::npos) break;
    const std::optional<std::string> replacement = resolve(result.substr(open, close - open + 1));
    if (replacement) {
      result.replace(open, close - open + 1, *replacement);
      // Continues behind the inserted text, which may itself hold brackets: replacing "<data>" at
      // 0 by a folder of 14 characters continues at 14. Rescanning could loop forever.
      position = open + replacement->size();
    } else {
      position = close + 1;
    }
  }
  return result;
}

std::string ExpandPathMacros(const std::string& text, const KnownFolderLookup& lookup) {
  return ExpandBracketed(text, [&lookup](const std::string& token) -> std::optional<std::string> {
    std::string folder;
    if (FolderOf(token, lookup, folder)) return folder;
    return std::nullopt;
  });
}

}  // namespace Morvane::UpdateManager
