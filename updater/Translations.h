// The window's languages: the translation files built into the program, the
// choice of one from the user's interface language, and its texts.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include "UpdateRun.h"
#include "model/FailureReason.h"

namespace Morvane::Updater {

// The language used for anything without a translation.
inline constexpr const char* kEnglish = "en";

// The codes of the built-in translations ("de", "pt-BR", "zh-Hans", ...),
// which are also the names of their files without ".txt".
std::vector<std::string> BuiltInLanguages();

// The text of a built-in translation file (JUCE's LocalisedStrings format);
// empty for English and any code that has none.
std::string TranslationFile(const std::string& language);

// The built-in language for a language setting as the system writes it
// ("de_DE.UTF-8", "pt-BR", "zh-Hans-CN", "ja_JP@euro"): read as text only, so
// any setting, installed as a locale or not, gives a language. kEnglish for
// anything without a translation, "C" and "POSIX".
std::string LanguageForSetting(const std::string& setting);

// Makes `language` the language of every text the window shows from now on
// (the framework's TRANS); kEnglish removes any translation.
// Thread rules: message thread, before any window exists.
void UseLanguage(const std::string& language);

// The language UseLanguage last set; kEnglish before.
const std::string& CurrentLanguage();

// The typeface for `language` among the `installed` ones: the first of the
// platform's preferred typefaces that is installed; empty when the default
// typeface serves or none is installed.
juce::String TypefaceFor(const std::string& language, const juce::StringArray& installed);

// The translation of an English text of the window in the current language.
juce::String Translated(const char* english);

// The status line a run asks for, in the current language.
juce::String Translated(TextId text);

// The reason line for `failure` in the current language, with the exit code
// put in; empty when the engine named no cause.
juce::String ReasonLine(const UpdateManager::Failure& failure);

}  // namespace Morvane::Updater
