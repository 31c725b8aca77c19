// The keys compiled into the program, alone in this file so that a test
// program can link its own definition instead.
#include "UpdaterSettings.h"
#include "resources/ReleaseVerifier.h"

namespace Morvane::UpdateManager {

const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  static const ReleaseVerifier verifier(Settings::kSigningKeys);
  return verifier;
}

}  // namespace Morvane::UpdateManager
