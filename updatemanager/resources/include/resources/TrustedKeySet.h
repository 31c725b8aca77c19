// The key set the updater trusts: the newest one that follows, step by step,
// from the root keys built into the program, kept in the settings folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "resources/KeySet.h"
#include "resources/ReleaseVerifier.h"

namespace Morvane::UpdateManager {

// The root keys built into the program (UPDATER_ROOT_KEYS) as a key set of
// version 0; none when the build has no root keys (releases then follow
// UPDATER_SIGNING_KEYS). A root key list that cannot be read gives an anchor
// that nothing can sign.
const std::optional<KeySet>& BuiltInKeySetAnchor();

// Thread rules: one owner.
class TrustedKeySet {
 public:
  // Most versions accepted in one walk.
  static constexpr uint64_t kMaxStepsPerWalk = 64;

  // The text of "latest" or of version N ("1", "2", ...); none when it could
  // not be fetched whole.
  using Fetch = std::function<std::optional<std::string>(const std::string& selector)>;

  // `anchor`: the built-in root keys; `file`: where the newest trusted key
  // set is kept (empty: nowhere). Reads the kept one, which must still hold
  // its own root signatures (and, as version 1, the anchor's); a kept file
  // that does not is ignored with one log line.
  TrustedKeySet(KeySet anchor, boost::filesystem::path file);

  // The file in the user's settings folder; empty when that folder is unknown.
  static boost::filesystem::path DefaultFile();

  // Asks for "latest" and, when it names a version above the trusted one,
  // fetches and checks N+1, N+2, ... up to it (at most kMaxStepsPerWalk),
  // stopping at the first that cannot be fetched or fails a rule (one log
  // line). Keeps the newest trusted one in the file, replaced in one step
  // and never by an older one.
  void Walk(const Fetch& fetch);

  // The newest trusted key set; the anchor (version 0) when none is.
  const KeySet& Newest() const { return mNewest; }

  // What releases are checked with at `now`: the newest trusted key set's
  // release keys; a verifier refusing everything ("no valid key set") when
  // none is trusted or it has expired.
  ReleaseVerifier Verifier(int64_t now) const;

 private:
  void ReadKept();
  void Keep(const std::string& text, uint64_t version);

  KeySet mAnchor;
  KeySet mNewest;
  boost::filesystem::path mFile;
};

}  // namespace Morvane::UpdateManager
