/*
 * Turns arbitrary bytes into text that stays on one log line. LogText walks the input piece by
 * piece: ASCII is copied or escaped directly, while other bytes go through Utf8Sequence, whose
 * result decides between copying a character, escaping its code point and escaping one bad byte. A
 * piece is added whole or not at all, so the limit never splits a character or an escape.
 */
#include "LogText.h"

#include <cstdint>

namespace {

const char* const kHex = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void AppendCodePointEscape(std::string& out, uint32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(codePoint >> shift) & 0x0F];
}

// Length of the UTF-8 sequence at `i` and its code point; 0 when it is not
// a well-formed, shortest-form sequence.
size_t Utf8Sequence(const std::string& text, size_t i, uint32_t& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  uint32_t minimum = 0;
  // C0 and C1 could only start overlong forms of ASCII, so they are not accepted as lead bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are not
  // characters either.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// C1 controls and the Unicode line and paragraph separators, which some
// terminals and viewers act on.
bool IsControlCodePoint(uint32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029;
}

}  // namespace

std::string LogText(const std::string& text, size_t maxBytes) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    std::string piece;
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    size_t consumed = 1;
    if (byte == '\n') {
      piece = "\\n";
    } else if (byte == '\r') {
      piece = "\\r";
    } else if (byte == '\t') {
      piece = "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendByteEscape(piece, byte);
    } else if (byte < 0x80) {
      piece = static_cast<char>(byte);
    } else {
      uint32_t codePoint = 0;
      consumed = Utf8Sequence(text, i, codePoint);
      // Only the bad byte is consumed, so a valid character right after it is still recognised.
      if (consumed == 0) {
        consumed = 1;
        AppendByteEscape(piece, byte);
      } else if (IsControlCodePoint(codePoint)) {
        AppendCodePointEscape(piece, codePoint);
      } else {
        piece = text.substr(i, consumed);
      }
    }
    // The marker comes on top of maxBytes and gives the input's size: "abcdef" with a limit of 4
    // becomes "abcd...(6 bytes)".
    if (out.size() + piece.size() > maxBytes) {
      out += "...(" + std::to_string(text.size()) + " bytes)";
      return out;
    }
    out += piece;
    i += consumed;
  }
  return out;
}
