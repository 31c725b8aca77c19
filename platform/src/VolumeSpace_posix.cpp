#include "platform/VolumeSpace.h"

#include <sys/statvfs.h>

namespace Morvane::Platform {

bool GetVolumeSpace(const std::string& path, VolumeSpace& space) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  // f_bavail leaves out the blocks kept for the superuser.
  space.mAvailable = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  space.mTotal = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
  return true;
}

}  // namespace Morvane::Platform
