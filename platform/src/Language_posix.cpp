#include <cstdlib>

#include "platform/Language.h"

namespace Morvane::Platform {

std::string UserInterfaceLanguage() {
  // The order in which the C library itself looks for the messages' language.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

std::string LocaleNameOfLanguageId(uint16_t) { return {}; }

std::vector<std::string> PreferredTypefaces(const std::string& language) {
  static const std::vector<std::string> kJapanese = {"Noto Sans CJK JP", "IPAGothic",         "TakaoGothic",
                                                     "VL Gothic",        "WenQuanYi Zen Hei", "Droid Sans Fallback"};
  static const std::vector<std::string> kChinese = {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei",
                                                    "AR PL UMing CN", "Droid Sans Fallback"};
  static const std::vector<std::string> kNone = {};
  if (language == "ja") return kJapanese;
  if (language == "zh-Hans") return kChinese;
  return kNone;
}

std::vector<std::string> PreferredTypefaceFiles(const std::string& language) {
  // Debian's CJK fonts come as collections, which the window framework's font
  // list leaves out; it reads the first face of a file given to it.
  static const std::vector<std::string> kJapanese = {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                                     "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                                                     "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
  static const std::vector<std::string> kChinese = {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                                                    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                                    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
  static const std::vector<std::string> kNone = {};
  if (language == "ja") return kJapanese;
  if (language == "zh-Hans") return kChinese;
  return kNone;
}

}  // namespace Morvane::Platform
