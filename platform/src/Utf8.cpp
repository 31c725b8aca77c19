/*
 * Converts between UTF-8 and wide text one code point at a time: one function decodes a code point
 * and moves the index on, another appends it in the other encoding. Malformed input never stops a
 * conversion; U+FFFD takes its place. Wide text is treated as UTF-16 where wchar_t has two bytes,
 * and as one code point per unit elsewhere.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace Morvane::Platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence starting at `i` and advances past it; a malformed
// sequence is consumed one byte at a time.
char32_t DecodeOne(const std::string& text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
  const uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t value;
  char32_t minimum;
  // The lead byte tells how many bytes follow and holds the top bits. C3 A9 gives (3 << 6) | 0x29
  // = 0xE9. `minimum` is the smallest value that needs this length.
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  if (text.size() - i < extra) return kReplacement;
  // All following bytes are checked before any is consumed, so a broken sequence loses only its
  // lead byte: E2 41 gives U+FFFD and then "A".
  for (size_t k = 0; k < extra; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return kReplacement;
  for (size_t k = 0; k < extra; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
  i += extra;
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Refuses overlong forms, such as C0 80 for zero, and surrogates. The index is already past the
  // sequence, so it yields a single U+FFFD.
  if (value < minimum || value > 0x10FFFF || surrogate) return kReplacement;
  return value;
}

void AppendWide(std::wstring& out, char32_t value) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      value -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (value >> 10));
      out += static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
      return;
    }
  }
  out += static_cast<wchar_t>(value);
}

// Reads one code point of wide text at `i` and advances past it.
char32_t NextWide(const std::wstring& text, size_t& i) {
  const auto unit = static_cast<char32_t>(text[i++]);
  if constexpr (sizeof(wchar_t) == 2) {
    // A high surrogate without its partner falls through to the replacement, and the unit after it
    // is read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size()) {
      const auto low = static_cast<char32_t>(text[i]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
  }
  const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
  return (surrogate || unit > 0x10FFFF) ? kReplacement : unit;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t value) {
  // Checked here as well, since callers may pass a value that no decoder has tested.
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  if (surrogate || value > 0x10FFFF) value = kReplacement;
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    // U+20AC becomes E2 82 AC: four bits, then six, then six.
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  // Enough for any input, as no sequence gives more units than it has bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendWide(out, DecodeOne(text, i));
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextWide(text, i));
  return out;
}

}  // namespace Morvane::Platform
