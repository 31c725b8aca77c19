/*
 * Maps a failure reason to fixed English text through a table indexed by the enumerator's number,
 * so the order of the texts must follow the enum.
 */
#include "model/FailureReason.h"

namespace Morvane::UpdateManager {

const char* FailureReasonName(FailureReason reason) {
  static const char* const kNames[] = {"none",
                                       "server unreachable",
                                       "download broke off",
                                       "file damaged",
                                       "not signed",
                                       "older than installed",
                                       "expired",
                                       "disk full",
                                       "no download folder",
                                       "installer exit code",
                                       "administrator declined",
                                       "another installation",
                                       "installer not started",
                                       "installer not signed by the publisher",
                                       "recalled"};
  // Breaks the build when the number of texts and the number of reasons drift apart; it compares
  // counts, not order.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<uint32_t>(kLastFailureReason) + 1);
  const auto index = static_cast<uint32_t>(reason);
  // With these fifteen texts the last valid index is 14, so 15 gets the fallback instead of a read
  // past the array.
  return index <= static_cast<uint32_t>(kLastFailureReason) ? kNames[index] : "<unknown reason>";
}

}  // namespace Morvane::UpdateManager
