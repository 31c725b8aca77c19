#include "ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Environment.h"

namespace Morvane::Test {

ScopedEnv::~ScopedEnv() {
  for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
    if (it->mWasSet) Platform::SetEnvironmentValue(it->mName, it->mValue);
    else Platform::UnsetEnvironmentValue(it->mName);
  }
}

void ScopedEnv::Save(const std::string& name) {
  const char* old = std::getenv(name.c_str());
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

ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    const auto candidate = base / ("updater-scratch-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      mPath = candidate.string();
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  std::filesystem::remove_all(mPath, error);
}

std::string ScratchFolder::WriteFile(const std::string& name, const std::string& content) const {
  const auto path = std::filesystem::path(mPath) / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path.string();
}

}  // namespace Morvane::Test
