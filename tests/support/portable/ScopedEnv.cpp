/*
 * Every change first records the variable's earlier state in one list, and the destructor replays
 * that list newest first.
 */
#include "ScopedEnv.h"

#include <cstdlib>

#include "platform/Environment.h"

namespace Morvane::Test {

ScopedEnv::~ScopedEnv() {
  // A variable that was unset, then set to "a" and "b", has the records "unset" and "a". Backwards
  // it ends unset; forwards it would end as "a".
  for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
    if (it->mWasSet)
      Platform::SetEnvironmentValue(it->mName, it->mValue);
    else
      Platform::UnsetEnvironmentValue(it->mName);
  }
}

void ScopedEnv::Save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
  // The string copies the value before the caller changes the variable, and the flag tells a
  // variable set to nothing from one that was absent.
  mSaved.push_back({name, old ? old : "", old != nullptr});
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Save(name);
  Platform::SetEnvironmentValue(name, value);
}

void ScopedEnv::Unset(const std::string& name) {
  Save(name);
  Platform::UnsetEnvironmentValue(name);
}

}  // namespace Morvane::Test
