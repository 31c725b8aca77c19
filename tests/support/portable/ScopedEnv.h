// Sets environment variables for the length of one test and restores them.
#pragma once

#include <string>
#include <vector>

namespace Morvane::Test {

// Not thread-safe: the environment belongs to the whole process.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Both remember the earlier state of `name`; the destructor restores every
  // variable touched, in reverse order.
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  struct Saved {
    std::string mName;
    std::string mValue;
    bool mWasSet;
  };
  void Save(const std::string& name);

  std::vector<Saved> mSaved;
};

}  // namespace Morvane::Test
