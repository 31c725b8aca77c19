// The pins compiled into the program, alone in this file so that a test
// program can link its own definition instead.
#include "UpdaterSettings.h"
#include "authenticode/PublisherPins.h"

namespace Morvane::UpdateManager {

const PublisherPins& PublisherPins::BuiltIn() {
  static const PublisherPins pins(Settings::kAuthenticodePins);
  return pins;
}

}  // namespace Morvane::UpdateManager
