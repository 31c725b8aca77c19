/*
 * Finds installed versions from file version resources, JSON files and files located through the
 * registry. Each finder first settles where its target is, reports through `exists` whether it is
 * there, and only then reads the version. VersionFinderSet combines finders, stopping at the first
 * answer and otherwise using the `exists` reports to tell a missing product from an unreadable
 * one.
 */
#include "scanner/VersionFinder.h"

#include <type_traits>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CLog.h"
#include "LogText.h"
#include "PathMacros.h"
#include "model/JsonReading.h"
#include "platform/FileVersion.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";

// Whether something is at `path`: false for "not found" and on errors.
bool Exists(const fs::path& path) {
  // The error code overload reports failures without throwing, so an inaccessible path counts as
  // absent.
  boost::system::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !error && status.type() != fs::file_not_found;
}

// "major.minor.build.revision" from the fixed file information.
bool ReadVersionResource(const fs::path& path, std::string& version) {
  Platform::FileVersion numbers;
  if (!Platform::GetFileVersion(path.string(), numbers)) return false;
  version = std::to_string(numbers.mMostSignificant >> 16) + "." + std::to_string(numbers.mMostSignificant & 0xFFFF) +
            "." + std::to_string(numbers.mLeastSignificant >> 16) + "." +
            std::to_string(numbers.mLeastSignificant & 0xFFFF);
  return true;
}

// A path from wide text: native where paths are wide, UTF-8 where they are
// narrow (the platform layer's encoding there).
fs::path PathFromWide(const std::wstring& text) {
  // Outside a template the branch not taken must still compile; it does, because a boost path can
  // be built from narrow and wide strings alike.
  if constexpr (std::is_same_v<fs::path::value_type, wchar_t>) {
    return fs::path(text);
  } else {
    return fs::path(Platform::WideToUtf8(text));
  }
}

}  // namespace

// Macros are expanded once, here, so later searches use the folders as they were when the finder
// was built.
FileVersionFinder::FileVersionFinder(const std::string& path) : mPath(ExpandPathMacros(path)) {}

bool FileVersionFinder::FindVersion(std::string& version, bool& exists) const {
  exists = Exists(mPath);
  if (!exists || !ReadVersionResource(mPath, version)) return false;
  CLog::Instance()->Log(kCategory, CLog::Debug, "FileVersion: Found version ", LogText(version), " for item ",
                        LogText(mPath.string()));
  return true;
}

JsonVersionFinder::JsonVersionFinder(const std::string& path) : FileVersionFinder(path) {}

bool JsonVersionFinder::FindVersion(std::string& version, bool& exists) const {
  exists = Exists(mPath);
  if (!exists) return false;
  try {
    boost::property_tree::ptree tree;
    ReadJsonFile(mPath, tree);
    // A missing "version" throws as well, so it takes the same way out as a file that does not
    // parse.
    version = tree.get<std::string>("version");
  } catch (const std::exception& e) {
    // Property-tree errors, and stream errors for targets that are no regular file.
    CLog::Instance()->Log(kCategory, CLog::Warning, "Bad json syntax in file '", LogText(mPath.generic_string()),
                          "': ", e.what());
    return false;
  }
  if (version.empty()) return false;
  CLog::Instance()->Log(kCategory, CLog::Debug, "JsonVersion: Found version ", LogText(version), " for item ",
                        LogText(mPath.string()));
  return true;
}

RegKeyVersionFinder::RegKeyVersionFinder(const std::wstring& fullKey, const std::wstring& file,
                                         const std::wstring& subfolder)
    : mFile(file), mSubfolder(subfolder) {
  // For "HKEY_CURRENT_USER\Software\App\Path" the key path is "HKEY_CURRENT_USER\Software\App" and
  // the value name "Path". Text ending in a separator gives an empty value name.
  const size_t split = fullKey.find_last_of(L"/\\");
  if (split == std::wstring::npos) {
    mKeyPath = mValueName = fullKey;
  } else {
    mKeyPath = fullKey.substr(0, split);
    mValueName = fullKey.substr(split + 1);
  }
}

bool RegKeyVersionFinder::FindVersion(std::string& version, bool& exists) const {
  struct Root {
    const wchar_t* mName;
    Platform::RegistryRoot mRoot;
  };
  static const Root kRoots[] = {{L"HKEY_CURRENT_USER", Platform::RegistryRoot::CurrentUser},
                                {L"HKEY_LOCAL_MACHINE", Platform::RegistryRoot::LocalMachine},
                                {L"HKEY_CLASSES_ROOT", Platform::RegistryRoot::ClassesRoot}};
  // Set before the first return, so an unknown root or a missing registry value reports the target
  // as absent.
  exists = false;
  const Root* root = nullptr;
  for (const Root& candidate : kRoots) {
    if (boost::algorithm::istarts_with(mKeyPath, candidate.mName)) {
      root = &candidate;
      break;
    }
  }
  if (!root) {
    CLog::Instance()->Log("external", CLog::Error,
                          "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
                          " The registrykey could not be resolved.");
    return false;
  }
  // Cuts off the root name, which is passed separately: "HKEY_CURRENT_USER\Software\App" leaves
  // "Software\App".
  const size_t slash = mKeyPath.find(L'\\');
  const std::wstring subKey = slash == std::wstring::npos ? mKeyPath : mKeyPath.substr(slash + 1);
  std::string folder;
  if (!Platform::ReadRegistryString(root->mRoot, subKey, mValueName, folder)) return false;

  fs::path path(folder);
  // Empty parts are left out; with neither subfolder nor file, the path is the registry value
  // itself.
  if (!mSubfolder.empty()) path /= PathFromWide(mSubfolder);
  if (!mFile.empty()) path /= PathFromWide(mFile);
  exists = Exists(path);
  if (!exists || !ReadVersionResource(path, version)) return false;
  CLog::Instance()->Log(kCategory, CLog::Debug, "RegKeyVersion: Found version ", LogText(version), " for item ",
                        Platform::WideToUtf8(mKeyPath), "/", Platform::WideToUtf8(mValueName));
  return true;
}

void VersionFinderSet::Add(std::unique_ptr<VersionFinder> finder) { mFinders.push_back(std::move(finder)); }

bool VersionFinderSet::FindVersion(std::string& version, bool& exists) const {
  exists = false;
  version = "unknown";
  for (const auto& finder : mFinders) {
    // Each finder gets its own flag because finders overwrite it; passing `exists` directly would
    // let a later missing target hide an earlier one that was present.
    bool targetExists = false;
    const bool found = finder->FindVersion(version, targetExists);
    exists = exists || targetExists;
    // Finders after the first answer are not asked, so `exists` covers only the targets tested up
    // to this point.
    if (found) return true;
  }
  if (!exists) version = "not_installed";
  CLog::Instance()->Log(kCategory, CLog::Debug, "VersionFinderSet: Didn't find any version number.");
  return false;
}

}  // namespace Morvane::UpdateManager
