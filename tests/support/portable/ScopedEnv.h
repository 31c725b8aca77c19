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

// A fresh folder under the system's temporary folder, removed with its
// content (standard library only, unlike TempFolder).
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return mPath; }
  // Writes `content` to `name` (binary) and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string mPath;
};

}  // namespace Morvane::Test
