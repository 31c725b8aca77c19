// Conversions between the narrow text of the program and the wide text of
// the Windows API, beside the UTF-8 ones of Utf8.h. Used by the _win.cpp
// files only.
#pragma once

#include <cstddef>
#include <string>

namespace Morvane::Platform {

// Narrow text to UTF-16. The program's own text is UTF-8, while paths from
// the system arrive in the ANSI code page (GetKnownFolderPath): text that is
// valid UTF-8 is read as UTF-8, anything else as ANSI.
std::wstring NarrowToWide(const std::string& text);

// Converts to the ANSI code page into a buffer of `capacity` bytes including
// the terminating NUL. False, with GetLastError set, when the text does not
// fit or a character has no exact equivalent in the code page.
bool WideToAnsi(const wchar_t* text, size_t capacity, std::string& out);

// "error N: the system's message" for the Windows error `code` (a DWORD).
std::string SystemErrorText(unsigned long code);
// SystemErrorText of the calling thread's last error.
std::string LastErrorText();

}  // namespace Morvane::Platform
