// The descriptor of the file a C++ file stream holds open. Used by the
// platform's own files only.
#pragma once

#include <fstream>

namespace Morvane::Platform {

// The C runtime descriptor of the file `file` holds open; -1 when none is
// open. GNU's standard library keeps it in the protected member _M_file,
// reached here through a derived class.
class StreamFile : public std::filebuf {
 public:
  static int Descriptor(std::filebuf& file) {
    if (!file.is_open()) return -1;
    return (file.*(&StreamFile::_M_file)).fd();
  }
};

}  // namespace Morvane::Platform
