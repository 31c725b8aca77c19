// The built-in publisher pin of the test program: the pin of the code-signing
// key made when the Windows build was configured, with which the tests sign
// installers.
#include "authenticode/PublisherPins.h"

namespace Morvane::UpdateManager {

const PublisherPins& PublisherPins::BuiltIn() {
  static const PublisherPins pins(TEST_AUTHENTICODE_PIN);
  return pins;
}

}  // namespace Morvane::UpdateManager
