#include <windows.h>

#include "platform/Language.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

std::string LocaleNameOfLanguageId(uint16_t languageId) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID locale = MAKELCID(languageId, SORT_DEFAULT);
  if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return {};
  return WideToUtf8(name);
}

std::string UserInterfaceLanguage() { return LocaleNameOfLanguageId(GetUserDefaultUILanguage()); }

std::vector<std::string> PreferredTypefaces(const std::string& language) {
  // The interface fonts each Windows 10 and 11 installation carries for these
  // scripts; the default typeface lacks their characters. Wine, which has
  // none of them, finds the host's through fontconfig.
  static const std::vector<std::string> kJapanese = {"Yu Gothic UI", "Meiryo UI",        "Meiryo",
                                                     "MS UI Gothic", "Noto Sans CJK JP", "WenQuanYi Zen Hei"};
  static const std::vector<std::string> kChinese = {"Microsoft YaHei UI", "Microsoft YaHei", "SimSun",
                                                    "Noto Sans CJK SC", "WenQuanYi Zen Hei"};
  static const std::vector<std::string> kNone = {};
  if (language == "ja") return kJapanese;
  if (language == "zh-Hans") return kChinese;
  return kNone;
}

std::vector<std::string> PreferredTypefaceFiles(const std::string&) {
  // Every preferred typeface is found by its name.
  return {};
}

}  // namespace Morvane::Platform
