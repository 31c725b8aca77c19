// The built-in translations and the choice of one from a language setting.
#include "Translations.h"

#include <gtest/gtest.h>

#include "WindowTexts.h"

using namespace Morvane::Updater;
namespace UM = Morvane::UpdateManager;

namespace {

// Restores English after each test: the choice is process-wide.
class TranslationsTest : public ::testing::Test {
 protected:
  // Without this, a test that ends in Japanese would make later ones, which expect English lines,
  // depend on the order of the run.
  ~TranslationsTest() override { UseLanguage(kEnglish); }
};

}  // namespace

TEST_F(TranslationsTest, EveryLanguageOfTheWindowIsBuiltIn) {
  // The comparison covers the order too, so a new language has to be put at its place in this
  // list.
  EXPECT_EQ(BuiltInLanguages(), (std::vector<std::string>{"de", "es", "fr", "it", "ja", "pt-BR", "ru", "zh-Hans"}));
  // English has no file because its texts are themselves the keys of the other files. An unknown
  // language gives an empty string as well, not an error.
  EXPECT_TRUE(TranslationFile(kEnglish).empty());
  EXPECT_TRUE(TranslationFile("nl").empty());
}

// A text missing from a file would show in English in the middle of that
// language; a lost placeholder would hide the installer's exit code.
TEST_F(TranslationsTest, EveryLanguageHasEveryEnglishTextAndKeepsThePlaceholder) {
  // The title, five status lines, two buttons, and a line per failure reason.
  const std::vector<std::string> english = Texts::AllEnglishTexts();
  // The eight are the title, status lines and buttons. The loops below check only the texts in
  // this list, so a new failure reason without an English line has to be caught here.
  ASSERT_EQ(english.size(), 8u + static_cast<size_t>(UM::kLastFailureReason));
  for (const std::string& language : BuiltInLanguages()) {
    const std::string file = TranslationFile(language);
    ASSERT_FALSE(file.empty()) << language;
    // Checked on the raw bytes before the conversion to a juce::String, and fatal, since nothing
    // read from a broken file would mean much.
    ASSERT_TRUE(juce::CharPointer_UTF8::isValidString(file.c_str(), static_cast<int>(file.size()))) << language;
    // The false keeps the keys case-sensitive, so an entry whose key differs from the English text
    // only in case counts as lacking.
    const juce::LocalisedStrings strings(juce::String::fromUTF8(file.c_str()), false);
    const juce::StringPairArray& mappings = strings.getMappings();
    for (const std::string& text : english) {
      const juce::String key(text);
      ASSERT_TRUE(mappings.containsKey(key)) << language << " lacks \"" << text << "\"";
      const juce::String translation = mappings[key];
      EXPECT_TRUE(translation.isNotEmpty()) << language << ": " << text;
      EXPECT_NE(translation, key) << language << " leaves \"" << text << "\" in English";
      // Compares two yes-or-no answers, so a placeholder added to a text that has none in English
      // fails just like a lost one.
      EXPECT_EQ(translation.contains(Texts::kExitCodePlaceholder), key.contains(Texts::kExitCodePlaceholder))
          << language << ": " << text;
    }
    // Nothing beyond the window's texts: a stale key means a text was renamed.
    EXPECT_EQ(static_cast<size_t>(mappings.size()), english.size()) << language;
  }
}

// The encoding after the dot, the part after "@", the case of letters and the choice of "_" or "-"
// make no difference. The region matters for Chinese: CN, SG or none gives zh-Hans, while TW, HK
// and Hant fall back to English. Portuguese of either country gets pt-BR. The last two rows show
// that the text is neither trimmed nor searched for a known code: a stray character means English.
TEST_F(TranslationsTest, LanguageComesFromTheSettingsTextWhateverIsInstalled) {
  const std::pair<const char*, const char*> table[] = {
      {"de_DE.UTF-8", "de"},
      {"de", "de"},
      {"de_AT", "de"},
      {"fr_CA.UTF-8", "fr"},
      {"es_ES@euro", "es"},
      {"it-IT", "it"},
      {"pt_BR.UTF-8", "pt-BR"},
      {"pt-BR", "pt-BR"},
      {"pt_PT", "pt-BR"},
      {"ru_RU.KOI8-R", "ru"},
      {"ja_JP.eucJP", "ja"},
      {"ja-JP", "ja"},
      {"zh_CN.UTF-8", "zh-Hans"},
      {"zh-Hans-CN", "zh-Hans"},
      {"zh_SG", "zh-Hans"},
      {"zh", "zh-Hans"},
      {"zh_TW.UTF-8", "en"},
      {"zh-Hant-TW", "en"},
      {"zh_HK", "en"},
      {"DE_de.utf8", "de"},
      {"en_US.UTF-8", "en"},
      {"nl_NL", "en"},
      {"C", "en"},
      {"C.UTF-8", "en"},
      {"POSIX", "en"},
      {"", "en"},
      {"../de", "en"},
      {"de\n", "en"},
  };
  for (const auto& [setting, language] : table) EXPECT_EQ(LanguageForSetting(setting), language) << setting;
}

TEST_F(TranslationsTest, ChosenLanguageTranslatesAndEnglishUndoesIt) {
  UseLanguage("de");
  EXPECT_EQ(CurrentLanguage(), "de");
  EXPECT_EQ(Translated(Texts::kUpdateFailed), juce::String::fromUTF8("Aktualisierung fehlgeschlagen."));
  // There is no file for "nl", and asking for it must lead to English rather than leave the German
  // chosen before in place.
  UseLanguage("nl");
  EXPECT_EQ(CurrentLanguage(), kEnglish);
  EXPECT_EQ(Translated(Texts::kUpdateFailed), "Update failed.");
}

// Each cause the engine reports has its own line; the exit code is put in.
TEST_F(TranslationsTest, EachCauseHasItsLine) {
  // None and a value outside the enumeration both give an empty line. Exit codes are shown as
  // signed decimals, so a negative one keeps its minus sign.
  const std::pair<UM::Failure, const char*> table[] = {
      {{UM::FailureReason::None}, ""},
      {{UM::FailureReason::ServerUnreachable}, "The update server could not be reached or sent nothing usable."},
      {{UM::FailureReason::DownloadBrokeOff}, "The download broke off too often."},
      {{UM::FailureReason::FileDamaged}, "The downloaded file arrived damaged."},
      {{UM::FailureReason::NotSigned}, "The release is not signed by the publisher."},
      {{UM::FailureReason::OlderThanInstalled}, "The release is older than the installed version."},
      {{UM::FailureReason::Expired}, "The release has expired."},
      {{UM::FailureReason::DiskFull}, "There is not enough disk space."},
      {{UM::FailureReason::NoDownloadFolder}, "There is no Downloads folder."},
      {{UM::FailureReason::InstallerExitCode, 5}, "The installer ended with code 5."},
      {{UM::FailureReason::InstallerExitCode, -1073741510}, "The installer ended with code -1073741510."},
      {{UM::FailureReason::AdministratorDeclined}, "The administrator prompt was declined."},
      {{UM::FailureReason::AnotherInstallation}, "Another installation is in progress."},
      {{UM::FailureReason::InstallerNotStarted}, "The installer could not be started."},
      {{UM::FailureReason::InstallerNotSigned}, "The installer is not signed by the publisher."},
      {{static_cast<UM::FailureReason>(999)}, ""},
  };
  // No language is chosen first: these lines are the English texts, which hold because every test
  // in this fixture puts English back.
  for (const auto& [failure, line] : table)
    EXPECT_EQ(ReasonLine(failure), juce::String(line)) << UM::FailureReasonName(failure.mReason);

  // In Japanese the number stands in the middle of the sentence, so the code has to replace the
  // placeholder in the translated text and cannot simply be appended.
  UseLanguage("ja");
  EXPECT_EQ(ReasonLine({UM::FailureReason::InstallerExitCode, 5}),
            juce::String::fromUTF8("インストーラーがコード 5 で終了しました。"));
}

TEST_F(TranslationsTest, TypefaceIsThePreferredOneThatIsInstalled) {
  // An empty name means that no particular typeface is asked for. German gets it even with a CJK
  // font installed, and Japanese gets it when no suitable font is there.
  EXPECT_EQ(TypefaceFor("de", {"Arial", "WenQuanYi Zen Hei"}), juce::String());
  EXPECT_EQ(TypefaceFor("ja", {"Arial"}), juce::String());
  // The Noto font is listed last here, yet it is the one expected: the language's own preference
  // decides, not the order of the installed fonts.
  const juce::String forJapanese = TypefaceFor("ja", {"Arial", "WenQuanYi Zen Hei", "Noto Sans CJK JP"});
  const juce::String forChinese = TypefaceFor("zh-Hans", {"WenQuanYi Zen Hei", "Noto Sans CJK SC"});
  EXPECT_EQ(forJapanese, "Noto Sans CJK JP");
  EXPECT_EQ(forChinese, "Noto Sans CJK SC");
}
