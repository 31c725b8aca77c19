// Files named by UTF-8 paths, the text that the platform layer takes.
#pragma once

#include <string>

namespace Morvane::Test {

// `name` (UTF-8, "/" separates folders) inside `folder`.
std::string Utf8PathIn(const std::string& folder, const std::string& name);

// Whole content of a file; empty when absent.
std::string ReadUtf8File(const std::string& path);

// Writes `content` (binary), creating missing folders.
void WriteUtf8File(const std::string& path, const std::string& content);

bool Utf8FileExists(const std::string& path);

}  // namespace Morvane::Test
