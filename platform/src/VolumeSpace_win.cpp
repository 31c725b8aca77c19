/*
 * Reports the free and total bytes of the volume that holds a path; `space` is left unchanged on
 * failure.
 */
#include "platform/VolumeSpace.h"

#include <windows.h>

#include "Text_win.h"

namespace Morvane::Platform {

bool GetVolumeSpace(const std::string& path, VolumeSpace& space) {
  ULARGE_INTEGER available{}, total{};
  // Accepts any folder of the volume; a file's own folder is asked for.
  std::wstring wide = NarrowToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A path whose attributes cannot be read is passed on as it is.
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const size_t separator = wide.find_last_of(L"\\/");
    // "data\a.txt" becomes "data\", and a bare "a.txt" becomes the current folder.
    wide = separator == std::wstring::npos ? L"." : wide.substr(0, separator + 1);
  }
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) return false;
  space.mAvailable = static_cast<int64_t>(available.QuadPart);
  space.mTotal = static_cast<int64_t>(total.QuadPart);
  return true;
}

}  // namespace Morvane::Platform
