// Machine-wide folders and names that several subsystems share.
#pragma once

#include <string>

#include "CSingleton.h"

namespace Morvane {

// Thread rules: created through Instance(); SetResourcesFolder belongs to
// start-up, before other threads read the folder.
class Resources : public CSingleton<Resources> {
 public:
  // Looks up the program-data folder and the running module's name, logging
  // each under "description".
  Resources();

  // Program-data folder without trailing separators; empty when unknown.
  const std::string& ProgramDataFolder() const { return mProgramDataFolder; }
  // Running module's file name without folder and extension.
  const std::string& ProductName() const { return mProductName; }
  // Folder under which release-notes pages are written; logs an error when
  // it was never defined (the updater application defines none).
  const std::string& GetResourcesFolder() const;
  // Lets a caller of the engine (or a test) choose where pages are written.
  void SetResourcesFolder(const std::string& folder) { mResourcesFolder = folder; }

  // The product name of a module path: after the last "\" or "/", up to the last ".".
  static std::string ProductNameOf(const std::string& modulePath);
  // `folder` without trailing "/" and "\".
  static std::string TrimSeparators(std::string folder);

 private:
  std::string mProgramDataFolder;
  std::string mProductName;
  std::string mResourcesFolder;
};

// Full path of the module that contains the running code, with an upper-case
// drive letter when it starts with one.
std::string GetDyLibFullPath();
// The drive-letter rule of GetDyLibFullPath, on any path.
std::string UpperCaseDriveLetter(std::string path);

}  // namespace Morvane
