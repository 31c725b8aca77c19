// The POSIX policy file, with the owner it must have as a parameter: tests,
// which cannot hand a file to root unless they run as root, name their own.
#pragma once

#include <string>
#include <vector>

#include "platform/MachinePolicy.h"

namespace Morvane::Platform {

// Reads `names` from the policy file `path`, which must be owned by `owner`.
MachinePolicyValues ReadPolicyFile(const std::string& path, unsigned owner, const std::vector<std::string>& names);

}  // namespace Morvane::Platform
