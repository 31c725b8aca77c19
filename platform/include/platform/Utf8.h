// Conversions between UTF-8 and wide text. Pure code, the same on every
// system: wchar_t holds UTF-16 on Windows and UTF-32 elsewhere.
#pragma once

#include <string>

namespace Morvane::Platform {

// Decodes UTF-8; each malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// Encodes wide text as UTF-8; an unpaired surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);

// Appends the UTF-8 form of one code point (U+FFFD for a surrogate or a
// value beyond U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace Morvane::Platform
