// The built-in keys of the test program: the one public key made when the
// build was configured, whose private half the tests sign with.
#include "resources/ReleaseVerifier.h"

namespace Morvane::UpdateManager {

const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  static const ReleaseVerifier verifier(TEST_PUBLIC_KEY);
  return verifier;
}

}  // namespace Morvane::UpdateManager
