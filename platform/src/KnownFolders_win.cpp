#include "platform/KnownFolders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/Utf8.h"

namespace Morvane {

namespace {

const KNOWNFOLDERID& FolderId(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Downloads:
      return FOLDERID_Downloads;
    case KnownFolder::Profile:
      return FOLDERID_Profile;
    case KnownFolder::ProgramData:
      return FOLDERID_ProgramData;
    case KnownFolder::ProgramFilesX64:
      return FOLDERID_ProgramFilesX64;
    case KnownFolder::ProgramFilesX86:
      return FOLDERID_ProgramFilesX86;
    case KnownFolder::LocalAppData:
      return FOLDERID_LocalAppData;
  }
  return FOLDERID_Profile;
}

// The shell's buffer, freed with the allocator it came from.
class ShellPath {
 public:
  ~ShellPath() { CoTaskMemFree(mPath); }
  PWSTR* Out() { return &mPath; }
  PCWSTR Get() const { return mPath; }

 private:
  PWSTR mPath = nullptr;
};

}  // namespace

bool GetKnownFolderPath(KnownFolder folder, std::string& path) {
  ShellPath wide;
  if (FAILED(SHGetKnownFolderPath(FolderId(folder), 0, nullptr, wide.Out())) || !wide.Get()) return false;
  // UTF-8 keeps every character of the user's name, whatever the code page.
  path = Platform::WideToUtf8(wide.Get());
  return true;
}

}  // namespace Morvane
