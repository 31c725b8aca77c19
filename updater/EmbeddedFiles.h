// Files built into the program (the translations), generated at build time
// from the files in the repository.
#pragma once

#include <cstddef>

namespace Morvane::Updater {

struct EmbeddedFile {
  const char* mName;  // The file's name without its extension.
  const char* mData;  // Its bytes, followed by a NUL.
  std::size_t mSize;  // Bytes without the NUL.
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace Morvane::Updater
