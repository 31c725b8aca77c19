/*
 * Sets and removes variables in this process's environment.
 */
#include "platform/Environment.h"

#include <stdlib.h>

namespace Morvane::Platform {

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  // The 1 replaces an existing value.
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

// Removing an unset name also succeeds.
bool UnsetEnvironmentValue(const std::string& name) { return unsetenv(name.c_str()) == 0; }

}  // namespace Morvane::Platform
