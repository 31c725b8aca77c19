#include "RecordingProgram.h"

#include <filesystem>

#include "Utf8Files.h"
#include "platform/Module.h"

namespace fs = std::filesystem;

namespace Morvane::Test {

// The child program is built beside the test program; it reads its exit code
// from "<its path>.exit" and writes "<its path>.args".
RecordingProgram::RecordingProgram(const std::string& folder, const std::string& name, int exitCode)
    : mPath(Utf8PathIn(folder, name + ".exe")) {
  WriteUtf8File(mPath + ".exit", std::to_string(exitCode));
  const fs::path child = fs::path(Platform::GetModuleFilePath()).parent_path() / "platform_test_child.exe";
  fs::copy_file(child, fs::u8path(mPath), fs::copy_options::overwrite_existing);
}

}  // namespace Morvane::Test
