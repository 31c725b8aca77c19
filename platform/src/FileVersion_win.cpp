/*
 * Reads the fixed version numbers from a file's version resource; without one the result is false
 * and the output stays untouched.
 */
#include "platform/FileVersion.h"

#include <windows.h>

#include <vector>

#include "Text_win.h"

namespace Morvane::Platform {

bool GetFileVersion(const std::string& path, FileVersion& version) {
  const std::wstring widePath = NarrowToWide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(widePath.c_str(), 0, size, data.data())) return false;

  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // info points into data, so the numbers must be copied out before data goes.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != VS_FFI_SIGNATURE)
    return false;
  // Each half packs two 16-bit parts: 10.2 is 0x000A0002.
  version.mMostSignificant = info->dwFileVersionMS;
  version.mLeastSignificant = info->dwFileVersionLS;
  return true;
}

}  // namespace Morvane::Platform
