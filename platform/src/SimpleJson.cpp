/*
 * Reads a JSON text by recursive descent and offers two helpers for using the result. Document
 * calls Value, which picks a branch by the first character; Object and Array call Value again for
 * what they hold. The methods share one position, mPos, which only moves forward, so each starts
 * reading where the last one stopped. A false from any of them ends the whole parse, which is why
 * none restores the position on failure.
 */
#include "SimpleJson.h"

#include <cstring>

#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

// The outermost value has depth 0 and scalars count as well: 64 nested arrays parse when the
// innermost is empty, but a number inside the 64th would be at depth 64 and is refused. This
// bounds the recursion, and so the stack.
constexpr int kMaxDepth = 64;

class Parser {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Parser(const std::string& text) : mText(text) {}

  bool Document(JsonValue& value) {
    SkipSpace();
    if (!Value(value, 0)) return false;
    SkipSpace();
    // Anything left after the value is an error. This also catches what the value readers leave
    // behind: of "01", Number takes "0" and the "1" fails here.
    return mPos == mText.size();
  }

 private:
  bool Value(JsonValue& value, int depth) {
    if (depth >= kMaxDepth || mPos >= mText.size()) return false;
    switch (mText[mPos]) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value.mKind = JsonValue::Kind::String;
        return String(value.mText);
      case 't':
        value.mKind = JsonValue::Kind::Boolean;
        return Literal("true", value.mText);
      case 'f':
        value.mKind = JsonValue::Kind::Boolean;
        return Literal("false", value.mText);
      case 'n':
        value.mKind = JsonValue::Kind::Null;
        return Literal("null", value.mText);
      default:
        // Every other character goes to Number, which refuses it unless it is a minus sign or a
        // digit. The trailing comma in "[1,]" fails this way, as "]" is no number.
        value.mKind = JsonValue::Kind::Number;
        return Number(value.mText);
    }
  }

  bool Object(JsonValue& value, int depth) {
    value.mKind = JsonValue::Kind::Object;
    ++mPos;
    SkipSpace();
    if (Take('}')) return true;
    do {
      SkipSpace();
      std::string name;
      // String skips the opening quote without looking at it, so the quote has to be checked
      // first.
      if (Peek() != '"' || !String(name)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      // Name and element are added together to keep the two lists parallel. A repeated name is not
      // merged: both members stay, in document order.
      value.mNames.push_back(std::move(name));
      value.mElements.emplace_back();
      if (!Value(value.mElements.back(), depth + 1)) return false;
      SkipSpace();
    } while (Take(','));
    return Take('}');
  }

  bool Array(JsonValue& value, int depth) {
    value.mKind = JsonValue::Kind::Array;
    ++mPos;
    SkipSpace();
    if (Take(']')) return true;
    do {
      SkipSpace();
      value.mElements.emplace_back();
      if (!Value(value.mElements.back(), depth + 1)) return false;
      SkipSpace();
    } while (Take(','));
    return Take(']');
  }

  bool Literal(const char* word, std::string& text) {
    const size_t length = std::strlen(word);
    // Near the end of the text, compare sees only the characters that are left, so a cut-off "tru"
    // does not match.
    if (mText.compare(mPos, length, word) != 0) return false;
    mPos += length;
    text = word;
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(std::string& text) {
    const size_t start = mPos;
    Take('-');
    // A leading zero stands alone; otherwise at least one digit must follow the optional sign.
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    text = mText.substr(start, mPos - start);
    return true;
  }

  bool Digits() {
    const size_t start = mPos;
    while (mPos < mText.size() && mText[mPos] >= '0' && mText[mPos] <= '9') ++mPos;
    return mPos > start;
  }

  // Appends the decoded content to `out`, which the callers pass in empty, and leaves mPos after
  // the closing quote. A text that ends before that quote gives false.
  bool String(std::string& out) {
    ++mPos;
    while (mPos < mText.size()) {
      const char c = mText[mPos++];
      if (c == '"') return true;
      // Control characters must be escaped. Without the cast, the bytes of UTF-8 characters would
      // be negative where char is signed and would be refused here too.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (mPos >= mText.size()) return false;
      const char escape = mText[mPos++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!Unicode(out)) return false;
          break;
        default:
          return false;
      }
    }
    return false;
  }

  // \uXXXX, with a following low surrogate for characters beyond U+FFFF.
  bool Unicode(std::string& out) {
    unsigned value;
    if (!Hex4(value)) return false;
    // A low surrogate is valid only as the second half of a pair.
    if (value >= 0xDC00 && value <= 0xDFFF) return false;
    if (value >= 0xD800 && value <= 0xDBFF) {
      unsigned low;
      if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, value);
    return true;
  }

  bool Hex4(unsigned& value) {
    // mPos never passes the end, so the subtraction cannot wrap around.
    if (mText.size() - mPos < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = mText[mPos++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return false;
    }
    return true;
  }

  // strchr also finds the terminating NUL of its list, so a NUL in the text has to be excluded
  // separately.
  void SkipSpace() {
    while (mPos < mText.size() && std::strchr(" \t\r\n", mText[mPos]) && mText[mPos] != '\0') ++mPos;
  }
  char Peek() const { return mPos < mText.size() ? mText[mPos] : '\0'; }
  bool Take(char c) {
    // Peek returns NUL at the end of the text as well; the position check tells that from a real
    // NUL character.
    if (Peek() != c || mPos >= mText.size()) return false;
    ++mPos;
    return true;
  }

  const std::string& mText;
  size_t mPos = 0;
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue& value) {
  // Parsed into a local value, so the caller's value stays as it was when the text is refused.
  JsonValue parsed;
  if (!Parser(text).Document(parsed)) return false;
  value = std::move(parsed);
  return true;
}

bool JsonAsDword(const JsonValue& value, uint32_t& number) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits the 64-bit total, so the sum
  // cannot overflow before the range check.
  if (value.mKind != JsonValue::Kind::Number || value.mText.empty() || value.mText.size() > 10) return false;
  uint64_t total = 0;
  for (const char c : value.mText) {
    // Signs, fractions and exponents end here, so "-0", "1.0" and "1e3" are refused although they
    // are whole numbers.
    if (c < '0' || c > '9') return false;
    total = total * 10 + static_cast<uint64_t>(c - '0');
  }
  if (total > 0xFFFFFFFFu) return false;
  number = static_cast<uint32_t>(total);
  return true;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folded by hand, so the result does not depend on the locale; bytes outside A to Z must match
    // exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace Morvane::Platform
