// The publisher's code-signing keys that an installer must be signed with
// before it runs: each the SHA-256 of a signing certificate's
// SubjectPublicKeyInfo, so a certificate renewed with the same key keeps
// matching whatever its names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "authenticode/AuthenticodeReader.h"

namespace Morvane::UpdateManager {

class PublisherPins {
 public:
  // No pins: installers run whatever signs them.
  PublisherPins() = default;
  // `list`: pins of 64 hexadecimal digits (any case), ';'-separated, blanks
  // around them ignored; empty entries are skipped. Throws
  // std::invalid_argument for any other entry.
  explicit PublisherPins(const std::string& list);

  // Whether installers must be signed by a pinned key.
  bool IsRequired() const { return !mPins.empty(); }
  // The pins, lowercase.
  const std::vector<std::string>& Pins() const { return mPins; }
  bool Contains(const std::string& pin) const;

  // "" when one intact signature of `signature` was made with a pinned key
  // whose certificate was valid `now` (seconds since 1970-01-01 UTC) or at
  // the time of a timestamp over that signature; otherwise what was found,
  // one line (outside text: escape it before logging).
  std::string RefusalOf(const AuthenticodeSignature& signature, int64_t now) const;

  // The pins of UPDATER_AUTHENTICODE_PINS, read once. What the installer
  // check uses unless it is given another set.
  static const PublisherPins& BuiltIn();

 private:
  std::vector<std::string> mPins;
};

// "YYYY-MM-DD HH:MM:SS UTC" of seconds since 1970-01-01 UTC.
std::string UtcText(int64_t seconds);

}  // namespace Morvane::UpdateManager
