/*
 * Writes the fake program as a /bin/sh script that counts the earlier runs, records its arguments,
 * waits for the release file if one is named and then picks its exit code.
 */
#include "FakeProgram.h"

#include <fstream>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Morvane::Test {

// A shell script: the shell reads its arguments, records and exits.
void FakeProgram::WriteProgram(const std::vector<int>& exitCodes, const std::string& releasePath) const {
  const std::string args = ShellQuoted(mArgsPath);
  const std::string runs = ShellQuoted(mRunsPath);
  std::ofstream out(mPath, std::ios::trunc);
  // The run number is taken before this run's end line is written, so the first run gets 0. The ":
  // >>" line creates the arguments file even without arguments, which WasRun relies on.
  out << "#!/bin/sh\n"
      << "run=$(cat " << runs << " 2>/dev/null | grep -c '" << kFakeProgramRunEnd << "')\n"
      << ": >> " << args << "\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << args << "; printf '%s\\n' \"$a\" >> " << runs << "; done\n"
      << "printf '%s\\n' '" << kFakeProgramRunEnd << "' >> " << runs << "\n";
  if (!releasePath.empty()) out << "while [ ! -e " << ShellQuoted(releasePath) << " ]; do sleep 0.01; done\n";
  out << "case \"$run\" in\n";
  // The last code gets no case and serves as the fallback: {3, 0} exits with 3 on run 0 and with 0
  // afterwards.
  for (size_t i = 0; i + 1 < exitCodes.size(); ++i) out << "  " << i << ") exit " << exitCodes[i] << ";;\n";
  out << "esac\n"
      << "exit " << (exitCodes.empty() ? 0 : exitCodes.back()) << "\n";
  out.close();
  fs::permissions(mPath, fs::add_perms | fs::owner_exe | fs::group_exe | fs::others_exe);
}

}  // namespace Morvane::Test
