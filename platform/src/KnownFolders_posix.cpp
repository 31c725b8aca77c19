/*
 * Maps folder kinds to POSIX paths. Each lookup takes a non-empty override variable first, then
 * the desktop's settings where they apply, then a conventional path. An empty string means "not
 * found" throughout, and the public function turns it into false. Whether a folder exists is not
 * checked.
 */
#include "platform/KnownFolders.h"

#include <cstdlib>
#include <fstream>

namespace Morvane {

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The root folder "/" stays as it is instead of becoming empty.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Reads XDG_DOWNLOAD_DIR="$HOME/..." from user-dirs.dirs. The desktop tools
// write "$HOME/" for a disabled folder: the home folder itself means "not set".
std::string XdgDownloadDir(const std::string& home) {
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (home.empty()) return {};
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so comments and indented lines are skipped.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const std::string homeVar = "$HOME";
    if (value.compare(0, homeVar.size(), homeVar) == 0) {
      if (home.empty()) return {};
      // With home "/home/u", "$HOME/Load" becomes "/home/u/Load".
      value = home + value.substr(homeVar.size());
    }
    // "$HOME/" has become "/home/u/" here and equals the home folder once the slashes are cut;
    // Lookup then goes on to its own default.
    if (!home.empty() && WithoutTrailingSlashes(value) == WithoutTrailingSlashes(home)) return {};
    // A value that is empty or relative is passed over, and a later line may still supply the
    // folder.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

std::string Lookup(KnownFolder folder) {
  const std::string home = Env("HOME");
  switch (folder) {
    case KnownFolder::Downloads: {
      if (auto v = Env("UPDATER_FOLDER_DOWNLOADS"); !v.empty()) return v;
      if (auto v = XdgDownloadDir(home); !v.empty()) return v;
      return home.empty() ? "" : home + "/Downloads";
    }
    case KnownFolder::Profile: {
      if (auto v = Env("UPDATER_FOLDER_PROFILE"); !v.empty()) return v;
      return home;
    }
    case KnownFolder::ProgramData: {
      if (auto v = Env("UPDATER_FOLDER_PROGRAMDATA"); !v.empty()) return v;
      return "/var/lib";
    }
    case KnownFolder::ProgramFilesX64: {
      if (auto v = Env("UPDATER_FOLDER_PROGRAMFILES64"); !v.empty()) return v;
      return "/opt";
    }
    case KnownFolder::ProgramFilesX86: {
      if (auto v = Env("UPDATER_FOLDER_PROGRAMFILES86"); !v.empty()) return v;
      return "/opt";
    }
    case KnownFolder::LocalAppData: {
      if (auto v = Env("UPDATER_FOLDER_LOCALAPPDATA"); !v.empty()) return v;
      // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
      if (auto v = Env("XDG_CONFIG_HOME"); !v.empty() && v.front() == '/') return v;
      return home.empty() ? "" : home + "/.config";
    }
  }
  return {};
}

}  // namespace

bool GetKnownFolderPath(KnownFolder folder, std::string& path) {
  std::string found = Lookup(folder);
  // path keeps its old content on failure.
  if (found.empty()) return false;
  path = found;
  return true;
}

}  // namespace Morvane
