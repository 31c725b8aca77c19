/*
 * Reads, writes and checks key sets, the signed lists that say which keys may sign releases.
 * ParseKeySet checks only the form of a JSON text; whether its signatures hold is decided
 * afterwards by RefusalOfNext, which rebuilds the signed text with KeySetStatement and has
 * CountSigners check it against two lists of root keys. AnchorKeySet makes the set of version 0
 * from which such a chain of steps starts. The functions share no state, and those that can fail
 * on bad input leave the caller's key set untouched when they do.
 */
#include "resources/KeySet.h"

#include <openssl/evp.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <memory>
#include <set>
#include <sstream>

#include "model/JsonReading.h"
#include "resources/ReleaseVerifier.h"

namespace pt = boost::property_tree;

namespace Morvane::UpdateManager {

namespace {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// Longest decimal number read: far beyond any real version or date, far within int64_t.
constexpr size_t kMaxNumberDigits = 12;
// Room for a digest of 64 bytes, two digits each.
constexpr size_t kMaxPinDigits = 128;

// Lets a unique_ptr free the OpenSSL key on every way out of a scope.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Accepts one spelling per number: "0" and "17" pass, while "", "017", "+17" and "1.5" do not. The
// digit limit is checked first, so the multiplication below cannot overflow.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > kMaxNumberDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool IsLowerHex(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A leaf's text; false for a node with children (an object or a list).
bool LeafText(const pt::ptree& node, std::string& text) {
  // A property tree node holds only a text and children, so an empty list or object cannot be told
  // from "" and passes as an empty text.
  if (!node.empty()) return false;
  text = node.data();
  return true;
}

// The leaves of a JSON list; false when it is not a list of texts or longer than `max`.
bool ReadTextList(const pt::ptree& node, size_t max, std::vector<std::string>& texts) {
  // List elements have empty names in a property tree, while the members of an object carry
  // theirs; the name test below therefore refuses an object. On false, `texts` may be partly
  // filled.
  if (!node.data().empty() || node.size() > max) return false;
  for (const auto& [name, child] : node) {
    std::string text;
    if (!name.empty() || !LeafText(child, text)) return false;
    texts.push_back(text);
  }
  return true;
}

bool ReadKeys(const pt::ptree& document, const char* field, std::vector<std::string>& keys, std::string& why) {
  const auto node = document.get_child_optional(field);
  std::vector<std::string> texts;
  if (!node || !ReadTextList(*node, kMaxKeySetKeys, texts)) {
    why = std::string(field) + " is missing or not a list of at most " + std::to_string(kMaxKeySetKeys) + " texts";
    return false;
  }
  // Duplicates are found on the raw bytes. If a key could be listed twice, a threshold of 2 would
  // pass ReadThreshold, yet CountSigners counts distinct key ids and could never get beyond 1.
  std::set<std::string> seen;
  for (const std::string& text : texts) {
    std::string raw;
    if (!DecodeBase64(text, raw) || raw.size() != kPublicKeyBytes) {
      why = std::string(field) + " holds a key that is not Base64 of 32 bytes";
      return false;
    }
    if (!seen.insert(raw).second) {
      why = std::string(field) + " lists a key twice";
      return false;
    }
    keys.push_back(raw);
  }
  return true;
}

// Needs the size of the key list, so the list must be read first. An empty list fails with any
// threshold, which means that a parsed key set has at least one root key and one release key.
bool ReadThreshold(const pt::ptree& document, const char* field, size_t keyCount, uint32_t& threshold,
                   std::string& why) {
  const auto node = document.get_child_optional(field);
  std::string text;
  const std::optional<uint64_t> value = node && LeafText(*node, text) ? ParseNumber(text) : std::nullopt;
  if (!value || *value == 0 || *value > keyCount) {
    why = std::string(field) + " is missing or not a number from 1 to the number of its keys";
    return false;
  }
  // Nothing is lost in the cast, as the value is at most the key count, itself at most
  // kMaxKeySetKeys.
  threshold = static_cast<uint32_t>(*value);
  return true;
}

bool ReadSignatures(const pt::ptree& document, std::vector<KeyedSignature>& signatures, std::string& why) {
  // Set in advance so that each early return below already carries its reason; cleared on success.
  why = "signatures is missing or not a list of at most " + std::to_string(kMaxKeySetSignatures) +
        " objects with key_id and signature";
  const auto node = document.get_child_optional("signatures");
  if (!node || !node->data().empty() || node->size() > kMaxKeySetSignatures) return false;
  for (const auto& [name, entry] : *node) {
    if (!name.empty()) return false;
    const auto keyId = entry.get_child_optional("key_id");
    const auto signature = entry.get_child_optional("signature");
    KeyedSignature read;
    // Only the presence of two texts is checked. A signature with an unknown key id or bad Base64
    // does not fail the parse; CountSigners passes over it.
    if (!keyId || !signature || !LeafText(*keyId, read.mKeyId) || !LeafText(*signature, read.mSignature)) return false;
    signatures.push_back(read);
  }
  why.clear();
  return true;
}

bool Verifies(EVP_PKEY* key, const std::string& statement, const std::string& signature) {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so no digest is named here and the whole statement goes to the
  // one-shot EVP_DigestVerify.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  // Only 1 means valid; 0 and negative results are both failures.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}

// For "root" and two keys this writes "root-keys 2" and then two "root-key" lines. The keys keep
// their list order, so reordering them changes the signed text.
void AppendKeys(std::ostringstream& text, const char* name, const std::vector<std::string>& keys) {
  text << name << "-keys " << keys.size() << "\n";
  for (const std::string& key : keys) text << name << "-key " << EncodeBase64(key) << "\n";
}

// Writes the texts without JSON escaping, so it suits only texts such as Base64 and hexadecimal,
// which hold no quotes or backslashes.
void AppendJsonList(std::ostringstream& json, const std::vector<std::string>& texts) {
  json << "[";
  for (size_t i = 0; i < texts.size(); ++i) json << (i ? ", " : "") << "\"" << texts[i] << "\"";
  json << "]";
}

std::vector<std::string> Base64Of(const std::vector<std::string>& keys) {
  std::vector<std::string> texts;
  for (const std::string& key : keys) texts.push_back(EncodeBase64(key));
  return texts;
}

}  // namespace

std::string KeyIdOf(const std::string& rawKey) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty id instead of a partial one.
  if (EVP_Digest(rawKey.data(), rawKey.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 becomes "a7", and the 32 bytes of a SHA-256 become 64 digits.
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

// Signer and checker must arrive at the same bytes, so any change to a label, the order or a line
// end makes existing signatures fail.
std::string KeySetStatement(const KeySet& k) {
  std::ostringstream text;
  text << kKeySetStatementHeader;
  text << "version " << k.mVersion << "\n";
  // A missing expiry is written out as "none", so the signatures also cover the fact that there is
  // none.
  text << "expires-at ";
  if (k.mExpiresAt)
    text << *k.mExpiresAt << "\n";
  else
    text << "none\n";
  text << "root-threshold " << k.mRootThreshold << "\n";
  AppendKeys(text, "root", k.mRootKeys);
  text << "release-threshold " << k.mReleaseThreshold << "\n";
  AppendKeys(text, "release", k.mReleaseKeys);
  // The count line is written even for an empty list, as "authenticode-pins 0", so that adding a
  // pin later breaks the signatures.
  text << "authenticode-pins " << k.mAuthenticodePins.size() << "\n";
  for (const std::string& pin : k.mAuthenticodePins) text << "authenticode-pin " << StatementField(pin) << "\n";
  return text.str();
}

bool ParseKeySet(const std::string& text, KeySet& keySet, std::string& why) {
  // Filled in place of `keySet` and moved over only at the end, so a refused text changes nothing
  // for the caller.
  KeySet read;
  pt::ptree document;
  // Checked before parsing, which bounds the work an oversized text can cause.
  if (text.size() > kMaxKeySetBytes) {
    why = "longer than " + std::to_string(kMaxKeySetBytes) + " bytes";
    return false;
  }
  try {
    std::istringstream in(text);
    ReadJson(in, document, "key set");
  } catch (const std::exception&) {
    why = "not a JSON object";
    return false;
  }
  std::string field;
  const auto version = document.get_child_optional("version");
  const std::optional<uint64_t> number = version && LeafText(*version, field) ? ParseNumber(field) : std::nullopt;
  // Version 0 is kept for the anchor, so no text may claim it.
  if (!number || *number == 0) {
    why = "version is missing or not a number above 0";
    return false;
  }
  read.mVersion = *number;
  // A missing field means no expiry, but a malformed one refuses the text; reading it as none
  // would make the key set last for ever.
  if (const auto expires = document.get_child_optional("expires_at")) {
    const std::optional<uint64_t> seconds = LeafText(*expires, field) ? ParseNumber(field) : std::nullopt;
    if (!seconds) {
      why = "expires_at is not a number of seconds";
      return false;
    }
    read.mExpiresAt = static_cast<int64_t>(*seconds);
  }
  // The order matters: each threshold is compared with the size of the list read just before it.
  // The first failure ends the chain and its `why` stands.
  if (!ReadKeys(document, "root_keys", read.mRootKeys, why) ||
      !ReadThreshold(document, "root_threshold", read.mRootKeys.size(), read.mRootThreshold, why) ||
      !ReadKeys(document, "release_keys", read.mReleaseKeys, why) ||
      !ReadThreshold(document, "release_threshold", read.mReleaseKeys.size(), read.mReleaseThreshold, why) ||
      !ReadSignatures(document, read.mSignatures, why))
    return false;
  if (const auto pins = document.get_child_optional("authenticode_pins")) {
    if (!ReadTextList(*pins, kMaxKeySetKeys, read.mAuthenticodePins)) {
      why = "authenticode_pins is not a list of texts";
      return false;
    }
    // An odd number of digits cannot be whole bytes: "abc" is refused, "abcd" passes.
    for (const std::string& pin : read.mAuthenticodePins)
      if (!IsLowerHex(pin) || pin.size() % 2 != 0 || pin.size() > kMaxPinDigits) {
        why = "authenticode_pins holds a pin that is not lower-case hexadecimal";
        return false;
      }
  }
  keySet = std::move(read);
  return true;
}

std::string KeySetJson(const KeySet& k) {
  std::ostringstream json;
  json << "{\n  \"version\": " << k.mVersion << ",\n";
  // Left out when there is no expiry, since ParseKeySet takes only a number here; an empty pin
  // list is left out below in the same way.
  if (k.mExpiresAt) json << "  \"expires_at\": " << *k.mExpiresAt << ",\n";
  json << "  \"root_keys\": ";
  AppendJsonList(json, Base64Of(k.mRootKeys));
  json << ",\n  \"root_threshold\": " << k.mRootThreshold << ",\n  \"release_keys\": ";
  AppendJsonList(json, Base64Of(k.mReleaseKeys));
  json << ",\n  \"release_threshold\": " << k.mReleaseThreshold << ",\n";
  if (!k.mAuthenticodePins.empty()) {
    json << "  \"authenticode_pins\": ";
    AppendJsonList(json, k.mAuthenticodePins);
    json << ",\n";
  }
  json << "  \"signatures\": [";
  for (size_t i = 0; i < k.mSignatures.size(); ++i)
    json << (i ? "," : "") << "\n    {\"key_id\": \"" << k.mSignatures[i].mKeyId << "\", \"signature\": \""
         << k.mSignatures[i].mSignature << "\"}";
  json << "\n  ]\n}\n";
  return json.str();
}

size_t CountSigners(const std::string& statement, const std::vector<KeyedSignature>& signatures,
                    const std::vector<std::string>& keys) {
  // Holds key ids, so a key counts once however many signatures carry its id.
  std::set<std::string> signers;
  for (const std::string& raw : keys) {
    const std::string id = KeyIdOf(raw);
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    if (!key) continue;
    for (const KeyedSignature& signature : signatures) {
      std::string bytes;
      // Cheap tests come first, so the costly verification runs only for a well-formed signature
      // that names this key.
      if (signature.mKeyId != id || !DecodeBase64(signature.mSignature, bytes) || bytes.size() != kSignatureBytes)
        continue;
      if (Verifies(key.get(), statement, bytes)) {
        signers.insert(id);
        // One valid signature is enough for a key; a bad one earlier in the list does not keep a
        // later good one from counting.
        break;
      }
    }
  }
  return signers.size();
}

std::string RefusalOfNext(const KeySet& trusted, const KeySet& next) {
  // Steps cannot be skipped: after version 5 only 6 is accepted, neither 5 again nor 7.
  if (next.mVersion != trusted.mVersion + 1)
    return "version " + std::to_string(next.mVersion) + " does not follow the trusted version " +
           std::to_string(trusted.mVersion);
  // Rebuilt from the parsed fields, so the signatures are checked against the very values that
  // will be used.
  const std::string statement = KeySetStatement(next);
  // The old root keys must approve their successors; otherwise anyone could publish a set with
  // root keys of their own.
  const size_t byTrusted = CountSigners(statement, next.mSignatures, trusted.mRootKeys);
  if (byTrusted < trusted.mRootThreshold)
    return "signed by " + std::to_string(byTrusted) + " of the trusted root keys, needs " +
           std::to_string(trusted.mRootThreshold);
  // The new root keys must sign as well, which shows that enough of them are in use to sign the
  // version after this one. A signature may count in both checks: if two root keys stay in both
  // lists and both thresholds are 2, their two signatures suffice.
  const size_t byOwn = CountSigners(statement, next.mSignatures, next.mRootKeys);
  if (byOwn < next.mRootThreshold)
    return "signed by " + std::to_string(byOwn) + " of its own root keys, needs " + std::to_string(next.mRootThreshold);
  return {};
}

// The expiry second itself is already too late: with an expiry of 1000, 999 is still good and 1000
// is not.
bool IsExpired(const KeySet& keySet, int64_t now) { return keySet.mExpiresAt && now >= *keySet.mExpiresAt; }

bool AnchorKeySet(const std::string& rootKeyList, uint32_t threshold, KeySet& anchor, std::string& why) {
  KeySet read;
  std::vector<std::string> texts;
  boost::algorithm::split(texts, rootKeyList, [](char c) { return c == ';'; });
  for (std::string& text : texts) {
    boost::algorithm::trim(text);
    // Skips empty pieces, so a trailing ";" or a doubled one does no harm.
    if (text.empty()) continue;
    std::string raw;
    if (!DecodeBase64(text, raw) || raw.size() != kPublicKeyBytes) {
      why = "a root key is not Base64 of 32 bytes";
      return false;
    }
    read.mRootKeys.push_back(raw);
  }
  // A list without keys fails here whatever the threshold is.
  if (threshold == 0 || threshold > read.mRootKeys.size()) {
    why = "the root threshold is not from 1 to the number of root keys";
    return false;
  }
  read.mRootThreshold = threshold;
  // Matches the empty release key list: the anchor only vouches for key sets. Its version stays 0,
  // so RefusalOfNext lets only version 1 follow it.
  read.mReleaseThreshold = 0;
  anchor = std::move(read);
  return true;
}

}  // namespace Morvane::UpdateManager
