/*
 * Converts text between the program's narrow strings and the wide strings of Windows, and words
 * system errors. The conversions into wide text measure first and then fill a string of that size,
 * while the one to ANSI works within a capacity set by the caller.
 */
#include "Text_win.h"

#include <windows.h>

#include <vector>

#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

// Empty when the text is not valid in the code page (with MB_ERR_INVALID_CHARS).
std::wstring MultiByteToWide(UINT codePage, DWORD flags, const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::wstring NarrowToWide(const std::string& text) {
  std::wstring wide = MultiByteToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  // An empty result for text that is not empty means it was not valid UTF-8: a lone byte 0xE9, for
  // example, is then read in the ANSI code page.
  if (wide.empty() && !text.empty()) wide = MultiByteToWide(CP_ACP, 0, text);
  return wide;
}

bool WideToAnsi(const wchar_t* text, size_t capacity, std::string& out) {
  std::vector<char> buffer(capacity);
  const UINT codePage = GetACP();
  // UTF-8 has an equivalent for every character and refuses these arguments.
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, text, -1, buffer.data(),
                                          static_cast<int>(capacity), nullptr, utf8 ? nullptr : &usedDefault);
  if (written <= 0) return false;
  // The call itself succeeds when it substitutes a default character, so the loss is turned into
  // an error here.
  if (usedDefault) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  // The length -1 makes the call convert the terminating NUL too, and `written` counts it.
  out.assign(buffer.data(), static_cast<size_t>(written - 1));
  return true;
}

std::string SystemErrorText(unsigned long code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the message and stores its address
  // here; LocalFree releases it.
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(code);
  if (length > 0 && text) {
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    result += ": " + WideToUtf8(wide);
  }
  if (text) LocalFree(text);
  return result;
}

// The code is fetched before SystemErrorText runs, so the calls in there cannot overwrite it.
std::string LastErrorText() { return SystemErrorText(GetLastError()); }

}  // namespace Morvane::Platform
