/*
 * Tries a normal start first and repeats it elevated just when the system asks for that, so
 * mElevated tells which attempt mResult describes.
 */
#include "platform/ProgramStarter.h"

namespace Morvane::Platform {

ElevatingRun StartElevatingIfNeeded(ProgramStarter& starter, const std::string& program,
                                    const std::vector<std::string>& arguments) {
  ElevatingRun run;
  run.mResult = starter.Start(program, arguments);
  if (run.mResult.mStatus != StartStatus::ElevationRequired) return run;
  run.mResult = starter.StartElevated(program, arguments);
  run.mElevated = true;
  return run;
}

}  // namespace Morvane::Platform
