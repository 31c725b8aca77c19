#include "FakeProgram.h"

#include <sys/stat.h>

#include <fstream>

namespace Morvane::Test {

FakeProgram::FakeProgram(const std::string& path, int exitCode, const std::string& extraShell)
    : mPath(path), mArgsPath(path + ".args") {
  std::ofstream out(mPath, std::ios::trunc);
  out << "#!/bin/sh\n"
      << ": >> '" << mArgsPath << "'\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << mArgsPath << "'; done\n"
      << extraShell << "\n"
      << "exit " << exitCode << "\n";
  out.close();
  chmod(mPath.c_str(), 0755);
}

std::vector<std::string> FakeProgram::RecordedArguments() const {
  std::vector<std::string> lines;
  std::ifstream in(mArgsPath);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool FakeProgram::WasRun() const {
  struct stat st {};
  return stat(mArgsPath.c_str(), &st) == 0;
}

}  // namespace Morvane::Test
