// A small strict JSON reader for the platform layer, which may use nothing
// beyond the standard library (the registry stand-in reads its file with it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::Platform {

struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Kind mKind = Kind::Null;
  // String content (UTF-8), the number as written, or "true"/"false".
  std::string mText;
  // Array elements, or object member values in document order.
  std::vector<JsonValue> mElements;
  // Object member names, parallel to mElements.
  std::vector<std::string> mNames;
};

// Parses a whole document (RFC 8259: one value with optional white space
// around it). Returns false on any syntax error, on invalid UTF-8 escapes
// and on nesting deeper than 64 levels.
bool ParseJson(const std::string& text, JsonValue& value);

// A number that is a whole number from 0 to 4294967295, written without sign,
// fraction or exponent (what stands in for a registry DWORD); false otherwise.
bool JsonAsDword(const JsonValue& value, uint32_t& number);

// Member names as the registry compares them, ignoring the case of letters
// (ASCII letters only).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace Morvane::Platform
