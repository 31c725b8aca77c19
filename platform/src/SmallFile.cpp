/*
 * Turns the result of reading a small file into words that can follow the file's name in a
 * message; success gives an empty text.
 */
#include "platform/SmallFile.h"

namespace Morvane::Platform {

const char* SmallFileRefusalText(SmallFileResult result) {
  switch (result) {
    case SmallFileResult::Read:
      return "";
    case SmallFileResult::Missing:
      return "does not exist";
    case SmallFileResult::Link:
      return "is a link";
    case SmallFileResult::NotRegular:
      return "is not a regular file";
    case SmallFileResult::NotOwned:
      return "belongs to another user";
    case SmallFileResult::TooLarge:
      return "is larger than the limit";
    case SmallFileResult::Unreadable:
      return "cannot be read";
  }
  // Reached only by a value that is none of the cases above.
  return "cannot be read";
}

}  // namespace Morvane::Platform
