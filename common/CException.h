// The program's own exception.
#pragma once

#include <exception>
#include <string>

namespace Morvane {

class CException : public std::exception {
 public:
  // Text is `message` + "(" + file + ":" + line + ")".
  CException(const std::string& message, const char* file, int line);
  const char* what() const noexcept override { return mText.c_str(); }

 private:
  std::string mText;
};

}  // namespace Morvane

// Raises a CException carrying the place that raised it.
#define MORVANE_THROW(message) throw ::Morvane::CException((message), __FILE__, __LINE__)
