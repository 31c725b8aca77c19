// A security descriptor that lets only the current user at a new file.
#pragma once

#include <windows.h>

namespace Morvane::Platform {

// A protected DACL with one entry: full access for the current user, named
// by the user's own SID. "Owner rights" would do on Windows, but Wine maps
// only the user's SID (and Everyone) to the file's mode, and would leave a
// file that nobody may write or delete.
class OwnerOnlyDescriptor {
 public:
  // Who else may read (never write): nobody, or the system and the
  // administrators, who must read a program that runs elevated (an
  // administrator's account at the prompt, Windows Installer's service).
  enum class Readers { None, SystemAndAdministrators };

  // Get() is null when the descriptor could not be built (GetLastError says why).
  explicit OwnerOnlyDescriptor(Readers readers = Readers::None);
  ~OwnerOnlyDescriptor();
  OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
  OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

  PSECURITY_DESCRIPTOR Get() const { return mDescriptor; }

 private:
  PSECURITY_DESCRIPTOR mDescriptor = nullptr;
};

}  // namespace Morvane::Platform
