/*
 * Maps a system language setting to a built-in translation and serves the window's texts through
 * the framework's process-wide mapping. LanguageForSetting gives a code that UseLanguage accepts;
 * UseLanguage installs the matching embedded file and remembers the code. Translated and
 * ReasonLine then look texts up by their English wording, which comes out unchanged when no
 * mapping is set.
 */
#include "Translations.h"

#include <algorithm>
#include <cctype>

#include "EmbeddedFiles.h"
#include "WindowTexts.h"
#include "platform/Language.h"

namespace Morvane::Updater {

namespace {

std::string& Current() {
  static std::string language = kEnglish;
  return language;
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "de_DE.UTF-8@euro" -> {"de", "de"}; a separator is '_' or '-'.
std::vector<std::string> Parts(const std::string& setting) {
  // Without '.' or '@' the search gives npos, and substr then keeps the whole setting.
  const std::string name = Lower(setting.substr(0, setting.find_first_of(".@")));
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '_' || c == '-') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part is added even when empty, so the result has at least one element and
  // LanguageForSetting may call front() on it.
  parts.push_back(part);
  return parts;
}

bool IsLetters(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
}

}  // namespace

std::vector<std::string> BuiltInLanguages() {
  std::vector<std::string> languages;
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) languages.push_back(kEmbeddedFiles[i].mName);
  return languages;
}

std::string TranslationFile(const std::string& language) {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i)
    if (language == kEmbeddedFiles[i].mName) return std::string(kEmbeddedFiles[i].mData, kEmbeddedFiles[i].mSize);
  return {};
}

std::string LanguageForSetting(const std::string& setting) {
  const std::vector<std::string> parts = Parts(setting);
  const std::string& language = parts.front();
  // An empty setting, or one such as "_DE", has an empty first part and ends here.
  if (!IsLetters(language)) return kEnglish;
  const auto has = [&parts](const char* part) {
    return std::find(parts.begin() + 1, parts.end(), part) != parts.end();
  };
  // One Portuguese translation, written for Brazil, serves every region.
  if (language == "pt") return "pt-BR";
  // "zh_TW.UTF-8" splits into {"zh", "tw"} and gives English, while "zh-Hans-CN" gives {"zh",
  // "hans", "cn"} and so "zh-Hans".
  if (language == "zh") {
    // Traditional characters are read in these regions; only Simplified is built in.
    if (has("hant") || has("tw") || has("hk") || has("mo")) return kEnglish;
    return "zh-Hans";
  }
  // The language is lower case and has no region by now, so codes such as "pt-BR" cannot match
  // here and need their own cases above.
  const std::vector<std::string> languages = BuiltInLanguages();
  if (std::find(languages.begin(), languages.end(), language) != languages.end()) return language;
  return kEnglish;
}

void UseLanguage(const std::string& language) {
  const std::string text = TranslationFile(language);
  // A code without a file also ends here, so CurrentLanguage then reports English and not the code
  // that was asked for.
  if (text.empty()) {
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    Current() = kEnglish;
    return;
  }
  // The framework takes ownership of the new mapping and deletes the one before. The false makes
  // the lookup case-sensitive.
  juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(juce::String::fromUTF8(text.c_str()), false));
  Current() = language;
}

const std::string& CurrentLanguage() { return Current(); }

juce::String TypefaceFor(const std::string& language, const juce::StringArray& installed) {
  for (const std::string& name : Platform::PreferredTypefaces(language)) {
    const juce::String typeface = juce::String::fromUTF8(name.c_str());
    if (installed.contains(typeface, true)) return typeface;
  }
  return {};
}

juce::String Translated(const char* english) { return juce::translate(juce::String(english)); }

juce::String Translated(TextId text) { return Translated(Texts::StatusText(text)); }

juce::String ReasonLine(const UpdateManager::Failure& failure) {
  const char* english = Texts::ReasonText(failure.mReason);
  if (!*english) return {};
  // The number goes in after the lookup, since the key is the English text with its placeholder; a
  // translation has to keep that placeholder to show the code.
  return Translated(english).replace(Texts::kExitCodePlaceholder, juce::String(failure.mExitCode));
}

}  // namespace Morvane::Updater
