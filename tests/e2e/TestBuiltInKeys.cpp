// The built-in keys of the test programs: the one public key made when the
// build was configured, whose private half the tests sign with. As
// TEST_ROOT_KEY it is the one root key that signs the key sets; as
// TEST_PUBLIC_KEY the one key that signs releases.
#include "resources/ReleaseVerifier.h"
#include "resources/TrustedKeySet.h"

namespace Morvane::UpdateManager {

#ifdef TEST_ROOT_KEY
const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  static const ReleaseVerifier verifier = ReleaseVerifier::RefusingAll("no valid key set");
  return verifier;
}

const std::optional<KeySet>& BuiltInKeySetAnchor() {
  static const std::optional<KeySet> anchor = [] {
    KeySet read;
    std::string why;
    AnchorKeySet(TEST_ROOT_KEY, 1, read, why);
    return read;
  }();
  return anchor;
}
#else
const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  static const ReleaseVerifier verifier(TEST_PUBLIC_KEY);
  return verifier;
}

const std::optional<KeySet>& BuiltInKeySetAnchor() {
  static const std::optional<KeySet> none;
  return none;
}
#endif

}  // namespace Morvane::UpdateManager
