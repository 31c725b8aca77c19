/*
 * Decides from the product's version and the paths on disk whether an uninstaller is available.
 */
#include "ProductDescription.h"

#include <boost/filesystem/operations.hpp>

#include "VersionNumber.h"

namespace Morvane::UpdateManager {

void ProductDescription::CheckUninstaller() {
  mUninstallerIndex = 0;
  if (mUninstallers.empty()) {
    mUninstallerFound = false;
    return;
  }
  // An empty minimum accepts every installed version; "not_installed" is ruled out first and never
  // parsed as a version.
  const bool eligible = mVersion != "not_installed" &&
                        (mUninstallerMinVersion.empty() ||
                         VersionNumber(mVersion) >= VersionNumber(mUninstallerMinVersion));
  if (!eligible) {
    mUninstallerFound = false;
    return;
  }
  if (mUninstallerFound) return;
  // The first existing path wins; a failed check counts as absent.
  for (size_t i = 0; i < mUninstallers.size(); ++i) {
    boost::system::error_code error;
    mUninstallerFound = boost::filesystem::exists(mUninstallers[i], error);
    if (mUninstallerFound) {
      mUninstallerIndex = i;
      return;
    }
  }
}

}  // namespace Morvane::UpdateManager
