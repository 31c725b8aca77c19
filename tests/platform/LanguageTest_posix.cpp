/*
 * Checks that UserInterfaceLanguage takes the first of LC_ALL, LC_MESSAGES and LANG that has a
 * value and returns its text unchanged. The identifier lookup yields an empty name on this
 * platform.
 */
#include "platform/Language.h"

#include <gtest/gtest.h>

#include "ScopedEnv.h"

using Morvane::Platform::UserInterfaceLanguage;
using Morvane::Test::ScopedEnv;

namespace {

// The three settings in the order the C library reads them; nullptr: unset.
struct LanguageCase {
  const char* mAll;
  const char* mMessages;
  const char* mLang;
  const char* mExpected;
};

}  // namespace

TEST(LanguageTest, FirstSettingThatIsSetWinsAndIsReturnedAsWritten) {
  // An empty string counts as unset, so the third row falls through to LANG. The fourth row shows
  // that the locale need not be installed, and the last that nothing set gives an empty result.
  const LanguageCase table[] = {
      {"fr_FR.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", "fr_FR.UTF-8"},
      {nullptr, "de_DE.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8"},
      {"", "", "ja_JP.UTF-8", "ja_JP.UTF-8"},
      {nullptr, nullptr, "xx_NOT.INSTALLED", "xx_NOT.INSTALLED"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const LanguageCase& c : table) {
    ScopedEnv environment;
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.mAll}, std::pair{"LC_MESSAGES", c.mMessages}, std::pair{"LANG", c.mLang}})
      value ? environment.Set(name, value) : environment.Unset(name);
    EXPECT_EQ(UserInterfaceLanguage(), c.mExpected) << c.mExpected;
  }
}

TEST(LanguageTest, LanguageIdentifiersAreAWindowsMatter) {
  EXPECT_EQ(Morvane::Platform::LocaleNameOfLanguageId(0x0407), "");
}
