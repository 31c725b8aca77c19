// The keys compiled into the program, alone in this file so that a test
// program can link its own definition instead.
#include "CLog.h"
#include "UpdaterSettings.h"
#include "resources/ReleaseVerifier.h"
#include "resources/TrustedKeySet.h"

namespace Morvane::UpdateManager {

namespace {
bool HasRootKeys() { return std::string(Settings::kRootKeys).find_first_not_of(" ;") != std::string::npos; }
}  // namespace

const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  // With root keys, release keys come from a key set only.
  static const ReleaseVerifier verifier =
      HasRootKeys() ? ReleaseVerifier::RefusingAll("no valid key set") : ReleaseVerifier(Settings::kSigningKeys);
  return verifier;
}

const std::optional<KeySet>& BuiltInKeySetAnchor() {
  static const std::optional<KeySet> anchor = []() -> std::optional<KeySet> {
    if (!HasRootKeys()) return std::nullopt;
    KeySet read;
    std::string why;
    if (AnchorKeySet(Settings::kRootKeys, Settings::kRootThreshold, read, why)) return read;
    CLog::Instance()->Log("description", CLog::Error, "Built-in root keys unusable, every release is refused: ", why);
    return KeySet{};
  }();
  return anchor;
}

}  // namespace Morvane::UpdateManager
