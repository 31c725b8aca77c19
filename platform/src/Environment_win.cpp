#include "platform/Environment.h"

#include <stdlib.h>

namespace Morvane::Platform {

// The C runtime's copy is what std::getenv reads.
bool SetEnvironmentValue(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

// An empty value removes the variable.
bool UnsetEnvironmentValue(const std::string& name) { return _putenv_s(name.c_str(), "") == 0; }

}  // namespace Morvane::Platform
