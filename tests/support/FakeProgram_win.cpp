#include "FakeProgram.h"

#include "platform/Module.h"

namespace Morvane::Test {

namespace {

// The fake program is built beside every test program (see CMakeLists.txt).
const char kFakeProgramName[] = "fake-program.exe";

std::string FakeProgramBesideThisProgram() {
  return (FileSystemPath(Platform::GetModuleFilePath()).parent_path() / kFakeProgramName).u8string();
}

}  // namespace

// A copy of the real fake program: Windows runs no shell scripts.
void FakeProgram::WriteProgram(const std::vector<int>& exitCodes, const std::string& releasePath) const {
  WriteCopy(FakeProgramBesideThisProgram(), mPath, {mPath, exitCodes, releasePath});
}

}  // namespace Morvane::Test
