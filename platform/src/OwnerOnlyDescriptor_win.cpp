/*
 * Builds a security descriptor from an SDDL string that names the current user's SID, read from
 * the process token. A failed step leaves mDescriptor null; otherwise the destructor frees it with
 * LocalFree.
 */
#include "OwnerOnlyDescriptor_win.h"

#include <sddl.h>

#include <string>
#include <vector>

namespace Morvane::Platform {

OwnerOnlyDescriptor::OwnerOnlyDescriptor(Readers readers) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  // Called without a buffer just to learn the size, which varies with the length of the SID.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  wchar_t* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    if (readers == Readers::SystemAndAdministrators) sddl += L"(A;;FRFX;;;SY)(A;;FRFX;;;BA)";
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &mDescriptor, nullptr);
  }
  if (sid) LocalFree(sid);
  // Kept across CloseHandle, which may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(error);
}

OwnerOnlyDescriptor::~OwnerOnlyDescriptor() {
  if (mDescriptor) LocalFree(mDescriptor);
}

}  // namespace Morvane::Platform
