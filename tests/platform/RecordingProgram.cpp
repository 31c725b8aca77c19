/*
 * The ".args" file is the only link to a run: its existence proves one.
 */
#include "RecordingProgram.h"

#include "Utf8Files.h"

namespace Morvane::Test {

std::string RecordingProgram::Recorded() const { return ReadUtf8File(mPath + ".args"); }

bool RecordingProgram::WasRun() const { return Utf8FileExists(mPath + ".args"); }

}  // namespace Morvane::Test
