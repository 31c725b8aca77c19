/*
 * The constructor claims a new, randomly named folder, WriteFile fills it and the destructor
 * deletes it.
 */
#include "ScratchFolder.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace Morvane::Test {

ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    const auto candidate = base / ("updater-scratch-" + std::to_string(random()));
    // False means the folder already exists, perhaps from a parallel test run, so another number
    // is drawn; real failures throw.
    if (std::filesystem::create_directory(candidate)) {
      mPath = candidate.string();
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  // The overload with an error code does not throw when a file cannot be removed, which in a
  // destructor would end the test program.
  std::filesystem::remove_all(mPath, error);
}

std::string ScratchFolder::WriteFile(const std::string& name, const std::string& content) const {
  const auto path = std::filesystem::path(mPath) / name;
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // caller gets the path.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path.string();
}

}  // namespace Morvane::Test
