#include "FakeProgram.h"
#include "FakeProgramTrailer.h"

#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Morvane::Test {

namespace {

const char* const kRunEnd = kFakeProgramRunEnd;

}  // namespace

FakeProgram::FakeProgram(RecordsOnly, const std::string& path)
    : mPath(path), mArgsPath(path + ".args"), mRunsPath(path + ".runs") {}

FakeProgram FakeProgram::Executable(const std::string& executable, const std::string& path,
                                    const std::vector<int>& exitCodes, const std::string& pathSeenByProgram) {
  FakeProgram program(RecordsOnly{}, path);
  std::ifstream in(FileSystemPath(executable), std::ios::binary);
  std::ofstream out(FileSystemPath(path), std::ios::binary | std::ios::trunc);
  out << in.rdbuf() << FakeProgramTrailer({pathSeenByProgram, exitCodes});
  out.close();
  if (!in || !out) throw std::runtime_error("cannot copy the fake program " + executable + " to " + path);
  fs::permissions(path, fs::add_perms | fs::owner_exe | fs::group_exe | fs::others_exe);
  return program;
}

FakeProgram::FakeProgram(const std::string& path, int exitCode, const std::string& extraShell)
    : FakeProgram(path, std::vector<int>{exitCode}, extraShell) {}

FakeProgram::FakeProgram(const std::string& path, const std::vector<int>& exitCodes, const std::string& extraShell)
    : mPath(path), mArgsPath(path + ".args"), mRunsPath(path + ".runs") {
  const std::string args = ShellQuoted(mArgsPath);
  const std::string runs = ShellQuoted(mRunsPath);
  std::ofstream out(mPath, std::ios::trunc);
  out << "#!/bin/sh\n"
      << "run=$(cat " << runs << " 2>/dev/null | grep -c '" << kRunEnd << "')\n"
      << ": >> " << args << "\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << args << "; printf '%s\\n' \"$a\" >> " << runs << "; done\n"
      << "printf '%s\\n' '" << kRunEnd << "' >> " << runs << "\n"
      << extraShell << "\n"
      << "case \"$run\" in\n";
  for (size_t i = 0; i + 1 < exitCodes.size(); ++i)
    out << "  " << i << ") exit " << exitCodes[i] << ";;\n";
  out << "esac\n"
      << "exit " << (exitCodes.empty() ? 0 : exitCodes.back()) << "\n";
  out.close();
  fs::permissions(mPath, fs::add_perms | fs::owner_exe | fs::group_exe | fs::others_exe);
}

std::vector<std::string> FakeProgram::RecordedArguments() const {
  std::vector<std::string> lines;
  std::ifstream in(mArgsPath);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::vector<std::string>> FakeProgram::Runs() const {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> current;
  std::ifstream in(mRunsPath);
  for (std::string line; std::getline(in, line);) {
    if (line == kRunEnd) {
      runs.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return runs;
}

bool FakeProgram::WasRun() const {
  return fs::exists(mArgsPath);
}

std::string FakeProgram::ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace Morvane::Test
