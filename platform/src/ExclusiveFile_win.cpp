/*
 * Creates a new, empty file with its security descriptor in place and closes it at once, so the
 * caller gets only success or the error text.
 */
#include "platform/ExclusiveFile.h"

#include <windows.h>
#include <sddl.h>

#include "OwnerOnlyDescriptor_win.h"
#include "Text_win.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

bool CreateExclusiveFile(const std::string& path, std::string& error) {
  OwnerOnlyDescriptor descriptor;
  if (!descriptor.Get()) {
    error = LastErrorText();
    return false;
  }
  // Passing the descriptor with the creation leaves no moment when the file exists with default
  // permissions; FALSE makes the handle non-inheritable.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.Get(), FALSE};
  // CREATE_NEW fails when anything, a link included, is already at the path.
  const HANDLE file = CreateFileW(NarrowToWide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastErrorText();
    return false;
  }
  CloseHandle(file);
  return true;
}

}  // namespace Morvane::Platform
