/*
 * Joins message and source place once, so what() returns stored text.
 */
#include "CException.h"

namespace Morvane {

CException::CException(const std::string& message, const char* file, int line)
    : mText(message + "(" + file + ":" + std::to_string(line) + ")") {}

}  // namespace Morvane
