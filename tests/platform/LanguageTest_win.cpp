/*
 * Checks the mapping from Windows language identifiers to locale names, and that the user's own
 * language comes back in that form.
 */
#include "platform/Language.h"

#include <gtest/gtest.h>

using Morvane::Platform::LocaleNameOfLanguageId;

// GetUserDefaultUILanguage gives an identifier; the language is read from
// its locale name.
TEST(LanguageTest, LanguageIdentifiersGiveTheirLocaleNames) {
  const std::pair<uint16_t, const char*> table[] = {
      {0x0409, "en-US"}, {0x0407, "de-DE"}, {0x040C, "fr-FR"}, {0x0C0A, "es-ES"}, {0x0410, "it-IT"},
      {0x0416, "pt-BR"}, {0x0419, "ru-RU"}, {0x0411, "ja-JP"}, {0x0804, "zh-CN"}, {0x0404, "zh-TW"},
  };
  // A failure prints the identifier in decimal: 0x0407 appears as 1031.
  for (const auto& [id, name] : table) EXPECT_EQ(LocaleNameOfLanguageId(id), name) << id;
}

TEST(LanguageTest, UserInterfaceLanguageIsALocaleName) {
  const std::string language = Morvane::Platform::UserInterfaceLanguage();
  ASSERT_FALSE(language.empty());
  // The hyphen separates language and region, as in "de-DE".
  EXPECT_NE(language.find('-'), std::string::npos) << language;
}
