#include "RecordingProgram.h"

#include <filesystem>
#include <fstream>

#include "FakeProgramTrailer.h"
#include "Utf8Files.h"
#include "platform/Module.h"

namespace fs = std::filesystem;

namespace Morvane::Test {

// The child program is built beside the test program; it reads its exit code
// from "<path>.exit" and writes "<path>.args", the path being the one in its
// trailer.
RecordingProgram::RecordingProgram(const std::string& folder, const std::string& name, int exitCode)
    : mPath(Utf8PathIn(folder, name + ".exe")) {
  WriteUtf8File(mPath + ".exit", std::to_string(exitCode));
  const fs::path child = fs::path(Platform::GetModuleFilePath()).parent_path() / "platform_test_child.exe";
  fs::copy_file(child, fs::u8path(mPath), fs::copy_options::overwrite_existing);
  // A copy run from elsewhere (the updater's private folder) still records here.
  FakeProgramSettings settings;
  settings.mRecord = mPath;
  std::ofstream(fs::u8path(mPath), std::ios::binary | std::ios::app) << FakeProgramTrailer(settings);
}

}  // namespace Morvane::Test
