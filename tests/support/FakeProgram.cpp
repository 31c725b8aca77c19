#include "FakeProgram.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Morvane::Test {

FakeProgram::FakeProgram(RecordsOnly, const std::string& path)
    : mPath(path), mArgsPath(path + ".args"), mRunsPath(path + ".runs") {}

FakeProgram::FakeProgram(const std::string& path, int exitCode) : FakeProgram(path, std::vector<int>{exitCode}) {}

FakeProgram::FakeProgram(const std::string& path, const std::vector<int>& exitCodes)
    : FakeProgram(RecordsOnly{}, path) {
  WriteProgram(exitCodes, std::string());
}

FakeProgram FakeProgram::Held(const std::string& path, int exitCode, const std::string& releasePath) {
  FakeProgram program(RecordsOnly{}, path);
  program.WriteProgram({exitCode}, releasePath);
  return program;
}

FakeProgram FakeProgram::Executable(const std::string& executable, const std::string& path,
                                    const std::vector<int>& exitCodes, const std::string& pathSeenByProgram) {
  FakeProgram program(RecordsOnly{}, path);
  // The trailer gets the path as the program will open it, while mArgsPath and mRunsPath keep the
  // caller's form; both must name the same files.
  WriteCopy(executable, path, {pathSeenByProgram, exitCodes, std::string()});
  return program;
}

void FakeProgram::WriteCopy(const std::string& executable, const std::string& path,
                            const FakeProgramSettings& settings) {
  std::ifstream in(FileSystemPath(executable), std::ios::binary);
  std::ofstream out(FileSystemPath(path), std::ios::binary | std::ios::trunc);
  out << in.rdbuf() << FakeProgramTrailer(settings);
  // Closing first flushes the buffer, so a write that fails only then still shows in the check
  // below.
  out.close();
  if (!in || !out) throw std::runtime_error("cannot copy the fake program " + executable + " to " + path);
  fs::permissions(path, fs::add_perms | fs::owner_exe | fs::group_exe | fs::others_exe);
}

std::vector<std::string> FakeProgram::RecordedArguments() const {
  std::vector<std::string> lines;
  std::ifstream in(FileSystemPath(mArgsPath));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::vector<std::string>> FakeProgram::Runs() const {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> current;
  std::ifstream in(FileSystemPath(mRunsPath));
  for (std::string line; std::getline(in, line);) {
    // A run counts once its end line is there: the lines a, b, \x1e, c give one run {a, b}, and c
    // waits for its own end line.
    if (line == kFakeProgramRunEnd) {
      runs.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return runs;
}

bool FakeProgram::WasRun() const { return std::filesystem::exists(FileSystemPath(mArgsPath)); }

std::string FakeProgram::ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Single quotes cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace Morvane::Test
