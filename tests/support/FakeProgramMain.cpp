// A stand-in for installers and products that is a real program rather than
// a script (Windows runs no shell scripts). Its settings travel inside its
// own file, appended after the executable image, so that a downloaded copy
// behaves like the original:
//   "\n#fake-program\n" RECORD "\n" CODE [CODE ...] ["\n" RELEASE] "\n#end\n"
// It appends each argument as one line to RECORD ".args" and, followed by a
// line "\x1e", to RECORD ".runs" (the format of FakeProgram), waits until the
// file RELEASE exists when one is named, then exits with CODE number n on its
// n-th run (counted from 0), the last code repeating.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeProgramTrailer.h"
#include "platform/CommandLine.h"
#include "platform/Module.h"

namespace {

constexpr int kNoSettings = 97;
constexpr std::chrono::milliseconds kReleasePoll{10};

std::string ReadOwnFile() {
  std::ifstream in(Morvane::Test::FileSystemPath(Morvane::Platform::GetModuleFilePath()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountRuns(const std::string& runsPath) {
  std::ifstream in(Morvane::Test::FileSystemPath(runsPath), std::ios::binary);
  int runs = 0;
  for (std::string line; std::getline(in, line);)
    if (line == Morvane::Test::kFakeProgramRunEnd) ++runs;
  return runs;
}

void Append(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(Morvane::Test::FileSystemPath(path), std::ios::binary | std::ios::app);
  for (const auto& line : lines) out << line << '\n';
}

// Holds the program until the test that started it lets it end.
void WaitForRelease(const std::string& releasePath) {
  if (releasePath.empty()) return;
  while (!std::filesystem::exists(Morvane::Test::FileSystemPath(releasePath)))
    std::this_thread::sleep_for(kReleasePoll);
}

}  // namespace

int main() {
  Morvane::Test::FakeProgramSettings settings;
  if (!Morvane::Test::ParseFakeProgramTrailer(ReadOwnFile(), settings)) return kNoSettings;
  const std::vector<std::string> arguments = Morvane::Platform::GetProcessArguments();
  const std::string runsPath = settings.mRecord + ".runs";
  const int run = CountRuns(runsPath);

  Append(settings.mRecord + ".args", arguments);
  std::vector<std::string> block = arguments;
  block.push_back(Morvane::Test::kFakeProgramRunEnd);
  Append(runsPath, block);
  WaitForRelease(settings.mReleasePath);

  if (settings.mExitCodes.empty()) return 0;
  const size_t index = std::min(static_cast<size_t>(run), settings.mExitCodes.size() - 1);
  return settings.mExitCodes[index];
}
