/*
 * Builds the recording program as a shell script.
 */
#include "RecordingProgram.h"

#include <sys/stat.h>

#include "Utf8Files.h"

namespace Morvane::Test {

RecordingProgram::RecordingProgram(const std::string& folder, const std::string& name, int exitCode)
    : mPath(Utf8PathIn(folder, name)) {
  const std::string args = mPath + ".args";
  // Emptying the record first drops earlier runs and leaves a file even without arguments. The
  // path must not contain single quotes.
  WriteUtf8File(mPath, "#!/bin/sh\n: > '" + args + "'\n" + "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + args +
                           "'; done\n" + "exit " + std::to_string(exitCode) + "\n");
  chmod(mPath.c_str(), 0755);
}

}  // namespace Morvane::Test
