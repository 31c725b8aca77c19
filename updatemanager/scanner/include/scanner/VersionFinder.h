// Version finders: each answers which version of one product is installed,
// judged from one source (a file's version resource, a JSON file's
// "version", a file below a folder named in the registry).
//
// Thread rules: finders hold no shared state; one caller at a time uses a
// finder or a set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Morvane::UpdateManager {

class VersionFinder {
 public:
  virtual ~VersionFinder() = default;
  // Stores the version found in `version` and returns true; otherwise returns
  // false. `exists` tells whether the finder's target is on disk.
  virtual bool FindVersion(std::string& version, bool& exists) const = 0;
};

// The version resource of one file, as "major.minor.build.revision".
class FileVersionFinder : public VersionFinder {
 public:
  // `path` may hold path macros; they are expanded here.
  explicit FileVersionFinder(const std::string& path);
  // `exists` is false when nothing is at the path (or it cannot be tested).
  bool FindVersion(std::string& version, bool& exists) const override;
  // The path after macro expansion, in the file system's native form.
  const boost::filesystem::path& Path() const { return mPath; }

 protected:
  boost::filesystem::path mPath;
};

// The text of the top-level "version" member of a JSON file.
class JsonVersionFinder : public FileVersionFinder {
 public:
  explicit JsonVersionFinder(const std::string& path);
  // An empty "version" is stored but does not count as found; a file that
  // cannot be read or parsed, or has no "version", is logged as a warning.
  bool FindVersion(std::string& version, bool& exists) const override;
};

// The version resource of a file below the folder that a registry string
// value names.
class RegKeyVersionFinder : public VersionFinder {
 public:
  // `fullKey` is the key path and the value name, split at its last "/" or
  // backslash (both are the whole text when it has neither); the file is
  // looked for as value folder / `subfolder` / `file`.
  RegKeyVersionFinder(const std::wstring& fullKey, const std::wstring& file, const std::wstring& subfolder);
  // The key path must start with HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or
  // HKEY_CLASSES_ROOT (any case); the subkey is what follows its first
  // backslash. `exists` is true only when the file is there.
  bool FindVersion(std::string& version, bool& exists) const override;

  const std::wstring& KeyPath() const { return mKeyPath; }
  const std::wstring& ValueName() const { return mValueName; }

 private:
  std::wstring mKeyPath;
  std::wstring mValueName;
  std::wstring mFile;
  std::wstring mSubfolder;
};

// Asks its finders in order and keeps the first answer. When none answers,
// `version` is "unknown" if some target exists, else "not_installed".
class VersionFinderSet : public VersionFinder {
 public:
  VersionFinderSet() = default;
  VersionFinderSet(VersionFinderSet&&) = default;
  VersionFinderSet& operator=(VersionFinderSet&&) = default;

  // Takes ownership; finders are asked in the order they were added.
  void Add(std::unique_ptr<VersionFinder> finder);
  size_t Size() const { return mFinders.size(); }
  // The finder at `index`; throws std::out_of_range past the end.
  const VersionFinder& At(size_t index) const { return *mFinders.at(index); }

  // `exists` is true when any finder's target exists.
  bool FindVersion(std::string& version, bool& exists) const override;

 private:
  std::vector<std::unique_ptr<VersionFinder>> mFinders;
};

}  // namespace Morvane::UpdateManager
