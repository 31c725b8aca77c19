/*
 * Gives each product status its text from a table indexed by the status number.
 */
#include "model/ProductStatus.h"

namespace Morvane::UpdateManager {

const char* StatusName(uint32_t status) {
  // The texts stand in the order of the ProductStatus enumerators; a new status needs its text at
  // the same position.
  static const char* const kNames[] = {"unknown",
                                       "up-to-date",
                                       "update needed",
                                       "waiting for other downloads",
                                       "download in progress",
                                       "download paused",
                                       "download interrupted",
                                       "download error",
                                       "installer available",
                                       "installer start",
                                       "install in progress",
                                       "install complete",
                                       "install error",
                                       "uninstaller start",
                                       "uninstall in progress",
                                       "uninstall complete",
                                       "error"};
  // The parameter is a plain number, so it can lie outside the enum. Error is the highest status,
  // 16: 12 gives "install error", 17 the fallback. A status added after Error must move this
  // bound.
  return status <= Error ? kNames[status] : "<error state unknown>";
}

}  // namespace Morvane::UpdateManager
