// Changes to the process environment (reading it is std::getenv).
//
// Thread rules: not thread-safe; the environment belongs to the whole
// process and is changed only while no other thread reads it.
#pragma once

#include <string>

namespace Morvane::Platform {

// Sets `name` to `value`; true on success. On Windows an empty value
// removes the variable, as the C runtime does.
bool SetEnvironmentValue(const std::string& name, const std::string& value);

// Removes `name` from the environment; true on success (also when absent).
bool UnsetEnvironmentValue(const std::string& name);

}  // namespace Morvane::Platform
