/*
 * Converts each path from UTF-8 with u8path before using it, because Windows would read a plain
 * narrow string in the ANSI code page.
 */
#include "Utf8Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace Morvane::Test {

std::string Utf8PathIn(const std::string& folder, const std::string& name) {
  return (fs::u8path(folder) / fs::u8path(name).make_preferred()).u8string();
}

std::string ReadUtf8File(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteUtf8File(const std::string& path, const std::string& content) {
  const fs::path file = fs::u8path(path);
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so a following read sees the whole
  // content.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

bool Utf8FileExists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::u8path(path), ignored);
}

}  // namespace Morvane::Test
