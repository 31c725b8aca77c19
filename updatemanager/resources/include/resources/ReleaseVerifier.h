// Ed25519 signatures of releases: the statements a vendor signs, and their
// check against the public keys built into the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/ProductDescription.h"

#include "model/FailureReason.h"
#include "resources/KeySet.h"

namespace Morvane::UpdateManager {

// First line of the signed statement; a new layout gets a new line.
inline constexpr const char* kReleaseStatementHeader = "updater-release-v2\n";

// One component as the statement names it.
struct SignedComponent {
  std::string mKind;
  std::string mName;
  std::string mVersion;
  std::string mHash;
  std::string mFileName;
  uint64_t mSize = 0;
  std::string mSha256;
};

// Everything one release signature covers.
struct SignedRelease {
  std::string mSku;  // as the updater asks for it
  std::string mVersion;
  int64_t mSignedAt = 0;              // seconds since 1970-01-01 UTC
  std::optional<int64_t> mExpiresAt;  // seconds since 1970-01-01 UTC; none: never expires
  std::string mChannel;               // the affinity it was published for; empty: none
  std::optional<uint32_t> mRollout;   // basis points of installations offered it; none: every one
  std::vector<std::string> mRecalls;  // versions it replaces although it is lower
  std::string mInstallerRole;         // kRoleRun, kRoleUnzip or kRoleComponents
  std::string mInstallerFileName;     // the last segment of the permalink's path
  uint64_t mInstallerSize = 0;
  std::string mInstallerSha256;
  std::optional<std::vector<std::string>> mInstallerArguments;  // none: the default switches
  std::vector<SignedComponent> mComponents;
};

// The canonical text of `release` (README.md, "Signing releases").
std::string ReleaseStatement(const SignedRelease& release);

// A statement field: bytes outside '!'..'~', and '%', as "%XX" (upper-case hex).
std::string StatementField(const std::string& text);

// What the answer merged into `description` claims, as a statement covers it.
SignedRelease SignedReleaseOf(const ProductDescription& description);

// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS UTC".
std::string UtcTimeText(int64_t seconds);

// Exactly 64 lowercase hexadecimal digits.
bool IsSha256Text(const std::string& text);

// Padded standard Base64 (RFC 4648) only: no blanks, no line ends, no
// missing or misplaced '='. False (and `bytes` untouched) for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

// Padded standard Base64 of `bytes`, on one line.
std::string EncodeBase64(const std::string& bytes);

// The public keys of which a threshold must have signed a release. Copies
// share the keys, which are never changed after construction.
class ReleaseVerifier {
 public:
  // How a signature fared against the keys.
  enum class Verdict { Valid, Malformed, Unknown };

  // `keyList`: Base64 keys separated by ";" (blanks around them ignored); one
  // signature is enough. A key that is not Base64 of 32 bytes is logged and
  // left out; the list still counts as given, so a broken list (";" alone
  // included) refuses every release. Only a blank list requires nothing.
  explicit ReleaseVerifier(const std::string& keyList);

  // The release keys and threshold of a trusted key set.
  static ReleaseVerifier OfKeySet(const KeySet& keySet);

  // Refuses every release, saying `why` (no trusted key set that holds).
  static ReleaseVerifier RefusingAll(const std::string& why);

  // Whether releases must be signed (some key was given).
  bool IsRequired() const { return mRequired; }

  // Valid when `signature` (Base64 of 64 bytes) verifies `statement` with one
  // of the keys; Malformed when it is not such a text; Unknown otherwise.
  Verdict Verify(const std::string& statement, const std::string& signature) const;

  // Why the release `description` must not be downloaded, "" when it may:
  // a sha256 that is given but malformed, and, when keys are required, a
  // missing or malformed signature or signing time, a role that is not
  // known, fewer than the threshold of distinct keys that signed the
  // statement rebuilt from the description, a channel other than the one
  // this verifier follows, or an expiry that has passed.
  // A malformed share or recall list refuses the release with or without keys.
  // `reason`, when given, receives Expired for a lapsed expiry,
  // ServerUnreachable for a malformed share or recall list, else NotSigned.
  // `signers`, when given, receives the key ids whose signatures held.
  std::string RefusalOf(const ProductDescription& description, FailureReason* reason = nullptr,
                        std::vector<std::string>* signers = nullptr) const;

  // The clock expiries are compared with (seconds since 1970-01-01 UTC);
  // the system's by default.
  void SetClock(std::function<int64_t()> now) { mNow = std::move(now); }

  // The channel (affinity) releases must be signed for; empty: releases
  // signed for no channel.
  void SetChannel(const std::string& channel) { mChannel = channel; }

  // Key ids of the keys that may sign.
  std::vector<std::string> KeyIds() const;
  // How many distinct keys must sign a release.
  uint32_t Threshold() const { return mThreshold; }
  // The installer certificate pins of the key set the keys come from.
  const std::vector<std::string>& AuthenticodePins() const { return mAuthenticodePins; }

  // The keys of UPDATER_SIGNING_KEYS, read once.
  static const ReleaseVerifier& BuiltIn();

 private:
  struct Key;

  ReleaseVerifier() = default;
  void AddKey(const std::string& raw);

  std::vector<std::shared_ptr<const Key>> mKeys;
  bool mRequired = false;
  uint32_t mThreshold = 1;
  std::string mRefuseAll;
  std::string mChannel;
  std::vector<std::string> mAuthenticodePins;
  std::function<int64_t()> mNow;
};

}  // namespace Morvane::UpdateManager
