// The user's interface language, read as text: no locale of the C++ library
// or the C runtime is created from it, so a setting that names a locale the
// system does not have is harmless.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::Platform {

// The interface language as the system names it: on Windows the locale name
// of GetUserDefaultUILanguage ("de-DE"); elsewhere the first non-empty value
// of LC_ALL, LC_MESSAGES and LANG, as written ("de_DE.UTF-8"). Empty when
// none is known.
std::string UserInterfaceLanguage();

// The locale name of a Windows language identifier ("de-DE" for 0x0407);
// empty for one the system does not know, and always empty off Windows.
std::string LocaleNameOfLanguageId(uint16_t languageId);

// Typeface names that have the characters of `language` (a code such as
// "ja" or "zh-Hans"), best first, as this system usually names them; empty
// when the default typeface serves.
std::vector<std::string> PreferredTypefaces(const std::string& language);

// Font files that have the characters of `language`, best first, where this
// system usually keeps them, for typefaces that a program cannot find by
// name (font collections, ".ttc"); empty when names serve. Whether each
// exists is the caller's to find out.
std::vector<std::string> PreferredTypefaceFiles(const std::string& language);

}  // namespace Morvane::Platform
