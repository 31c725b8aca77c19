/*
 * Looks up the program-data folder and the module's name once, in the constructor, and logs both;
 * the resources folder stays empty until a caller sets it. The trimming, naming and drive-letter
 * helpers work on text alone and do not touch the file system.
 */
#include "Resources.h"

#include <cctype>

#include "CLog.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"

namespace Morvane {

namespace {
const char* const kCategory = "description";
}

// Instance() holds the singleton's non-recursive mutex while this runs, so nothing called from
// here may ask for Resources::Instance().
Resources::Resources() {
  CLog* log = CLog::Instance();
  const bool found = GetKnownFolderPath(KnownFolder::ProgramData, mProgramDataFolder);
  log->Log(kCategory, CLog::Info, "[CONF] ProgramData Path : ", mProgramDataFolder);
  if (!found) log->Log(kCategory, CLog::Error, "[CONF] ProgramData not found - Path : ", mProgramDataFolder);
  mProgramDataFolder = TrimSeparators(mProgramDataFolder);

  const std::string modulePath = GetDyLibFullPath();
  log->Log(kCategory, CLog::Notice, "[CONF] GetDyLibFullPath filename:", modulePath);
  if (!modulePath.empty()) {
    mProductName = ProductNameOf(modulePath);
    log->Log(kCategory, CLog::Notice, "[CONF] productname:", mProductName);
  } else {
    log->Log(kCategory, CLog::Notice, "[CONF] DyLibFullPath not found - Path : ");
  }
}

const std::string& Resources::GetResourcesFolder() const {
  if (mResourcesFolder.empty()) CLog::Instance()->Log(kCategory, CLog::Error, "Resources Folder not yet defined");
  return mResourcesFolder;
}

std::string Resources::ProductNameOf(const std::string& modulePath) {
  const size_t slash = modulePath.find_last_of("\\/");
  // The folder goes first, so a dot in it cannot be taken for the extension: "C:\v1.2\tool" gives
  // "tool", and "a.b.dll" gives "a.b".
  std::string name = slash == std::string::npos ? modulePath : modulePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string Resources::TrimSeparators(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

std::string UpperCaseDriveLetter(std::string path) {
  // The separator is required: "c:\x" becomes "C:\x", while the drive-relative "c:x" stays as it
  // is.
  if (path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return path;
}

std::string GetDyLibFullPath() { return UpperCaseDriveLetter(Platform::GetModuleFilePath()); }

}  // namespace Morvane
