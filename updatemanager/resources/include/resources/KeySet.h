// Key sets: the list of release keys that offline root keys sign, with a
// version that only moves forward one step at a time (README.md, "Keys").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/KeyedSignature.h"

namespace Morvane::UpdateManager {

// First line of a key set's signed statement; a new layout gets a new line.
inline constexpr const char* kKeySetStatementHeader = "updater-keyset-v1\n";

// One version of the key set. Keys are the 32 raw bytes of Ed25519 public keys.
struct KeySet {
  uint64_t mVersion = 0;              // 0: the anchor built into the program, never published
  std::optional<int64_t> mExpiresAt;  // seconds since 1970-01-01 UTC; none: never expires
  std::vector<std::string> mRootKeys;
  uint32_t mRootThreshold = 1;
  std::vector<std::string> mReleaseKeys;
  uint32_t mReleaseThreshold = 1;
  // Lower-case hexadecimal digests of the certificates allowed to sign
  // installers (Authenticode); empty: no pin.
  std::vector<std::string> mAuthenticodePins;
  std::vector<KeyedSignature> mSignatures;
};

// Bounds of what is read: a real key set has a handful of each.
inline constexpr size_t kMaxKeySetKeys = 64;
inline constexpr size_t kMaxKeySetSignatures = 64;
inline constexpr size_t kMaxKeySetBytes = 64 * 1024;

// Hex (lower case) of the SHA-256 of the 32 raw bytes of a public key.
std::string KeyIdOf(const std::string& rawKey);

// The signed text of `keySet` (everything but its signatures).
std::string KeySetStatement(const KeySet& keySet);

// Reads a key set's JSON text. False with `why` for a text that is not one:
// bad JSON, a missing or malformed field, a key that is not Base64 of 32
// bytes, a key listed twice, a threshold of 0 or above its key count, more
// than kMaxKeySetKeys keys or kMaxKeySetSignatures signatures.
bool ParseKeySet(const std::string& text, KeySet& keySet, std::string& why);

// The key set as JSON text, as ParseKeySet reads it.
std::string KeySetJson(const KeySet& keySet);

// How many distinct keys of `keys` made a valid signature of `statement`
// among `signatures`; a signature counts only for the key its id names.
size_t CountSigners(const std::string& statement, const std::vector<KeyedSignature>& signatures,
                    const std::vector<std::string>& keys);

// Why `next` must not follow the trusted `trusted`, "" when it may: its
// version is not exactly one above, fewer than trusted's root threshold of
// trusted's root keys signed it, or fewer than its own root threshold of its
// own root keys. Expiry is not looked at.
std::string RefusalOfNext(const KeySet& trusted, const KeySet& next);

// Whether `keySet` has an expiry at or before `now`.
bool IsExpired(const KeySet& keySet, int64_t now);

// The anchor: the root keys built into the program (Base64, ";"-separated)
// and their threshold, as a key set of version 0. False with `why` when a
// key is malformed or the threshold does not fit.
bool AnchorKeySet(const std::string& rootKeyList, uint32_t threshold, KeySet& anchor, std::string& why);

}  // namespace Morvane::UpdateManager
