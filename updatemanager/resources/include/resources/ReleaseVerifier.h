// Ed25519 signatures of releases: the statements a vendor signs, and their
// check against the public keys built into the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::UpdateManager {

struct ProductDescription;

// First line of every signed statement; a new layout gets a new line.
inline constexpr const char* kReleaseStatementHeader = "updater-release-v1\n";

// What the signature of a product's installer covers: the header line, then
// SKU, version, size (decimal) and SHA-256 (lowercase hex), one per line.
std::string ProductStatement(const std::string& sku, const std::string& version, uint64_t size,
                             const std::string& sha256);

// What the signature of a component covers: the header line, then kind,
// SHA-256 and size, one per line.
std::string ComponentStatement(const std::string& kind, const std::string& sha256, uint64_t size);

// Exactly 64 lowercase hexadecimal digits.
bool IsSha256Text(const std::string& text);

// Padded standard Base64 (RFC 4648) only: no blanks, no line ends, no
// missing or misplaced '='. False (and `bytes` untouched) for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);

// Padded standard Base64 of `bytes`, on one line.
std::string EncodeBase64(const std::string& bytes);

// The public keys one of which must have signed a release. Copies share the
// keys, which are never changed after construction.
class ReleaseVerifier {
 public:
  // How a signature fared against the keys.
  enum class Verdict { Valid, Malformed, Unknown };

  // `keyList`: Base64 keys separated by ";" (blanks around them ignored). A
  // key that is not Base64 of 32 bytes is logged and left out; the list still
  // counts as given, so a broken list refuses every release.
  explicit ReleaseVerifier(const std::string& keyList);

  // Whether releases must be signed (some key was given).
  bool IsRequired() const { return mRequired; }

  // Valid when `signature` (Base64 of 64 bytes) verifies `statement` with one
  // of the keys; Malformed when it is not such a text; Unknown otherwise.
  Verdict Verify(const std::string& statement, const std::string& signature) const;

  // Why the release `description` must not be downloaded, "" when it may:
  // a sha256 that is given but malformed, and, when keys are required, a
  // missing sha256 or signature of the installer or of a component, or one
  // that no key made for the statement built from the description.
  std::string RefusalOf(const ProductDescription& description) const;

  // The keys of UPDATER_SIGNING_KEYS, read once.
  static const ReleaseVerifier& BuiltIn();

 private:
  struct Key;
  // Why the file described by `sha256`, `signature` and `statement` is refused, "" when it is not.
  std::string RefusalOfFile(const std::string& sha256, const std::string& signature,
                            const std::string& statement) const;

  std::vector<std::shared_ptr<const Key>> mKeys;
  bool mRequired = false;
};

}  // namespace Morvane::UpdateManager
