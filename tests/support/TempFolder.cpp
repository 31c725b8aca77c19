/*
 * Creates a uniquely named folder and removes it with its content on destruction.
 */
#include "TempFolder.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <iterator>

namespace fs = boost::filesystem;

namespace Morvane::Test {

TempFolder::TempFolder() : mPath(fs::temp_directory_path() / fs::unique_path("updater-test-%%%%-%%%%-%%%%")) {
  fs::create_directories(mPath);
}

TempFolder::~TempFolder() {
  boost::system::error_code error;
  // Removal fails in a folder its owner may not write to, so those rights are restored first. The
  // error_code overloads keep the destructor from throwing.
  fs::permissions(mPath, fs::add_perms | fs::owner_all, error);
  fs::remove_all(mPath, error);
}

std::string TempFolder::WriteFile(const std::string& name, const std::string& content) const {
  const fs::path path = mPath / name;
  // A name such as "a/b.txt" needs its subfolder made first.
  fs::create_directories(path.parent_path());
  std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
  out << content;
  return path.string();
}

std::string TempFolder::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace Morvane::Test
