/*
 * Decides whether a release described by the server may be used, by checking Ed25519 signatures
 * over a fixed text form of it. RefusalOf drives the work: it checks the form of the description,
 * copies it with SignedReleaseOf, renders the copy with ReleaseStatement and tries the signatures
 * against mKeys, then compares channel and expiry. An empty text from it means no refusal; any
 * other text is the reason. How the verifier was built sets mRequired, which decides whether a
 * missing signature matters. The signing side must produce the very bytes of ReleaseStatement, so
 * changing its wording or order invalidates signatures already made.
 */
#include "resources/ReleaseVerifier.h"

#include <openssl/evp.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "CLog.h"
#include "LogText.h"
#include "model/ProductDescription.h"
#include "model/SafeFileName.h"
#include "model/VersionNumber.h"
#include "platform/Clock.h"
#include "resources/Rollout.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "description";
const char* const kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kSha256HexDigits = 64;
// One tick is 100 ns; RefusalOf divides the system clock by this to compare it with an expiry in
// seconds.
constexpr int64_t kTicksPerSecond = 10000000;
// Longest decimal number of seconds read: far beyond any real date, far within int64_t.
constexpr size_t kMaxSecondsDigits = 12;

// Strict decimal seconds: digits only, no sign, no blank; none otherwise.
std::optional<int64_t> ParseSeconds(const std::string& text) {
  // The length limit comes before the loop, so the multiplication below cannot overflow: twelve
  // nines are about 10^12, while int64_t reaches about 9.2 * 10^18.
  if (text.empty() || text.size() > kMaxSecondsDigits) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsBase64Digit(char c) { return c != '\0' && std::char_traits<char>::find(kBase64Alphabet, 64, c) != nullptr; }

// Length, alphabet and padding of padded Base64; the number of '=' in `padding`.
bool IsStrictBase64(const std::string& text, size_t& padding) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // At most two '=' are taken off the end. In "====" the other two then fail the alphabet test
  // below, as does any '=' in the middle of the text.
  padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!IsBase64Digit(text[i])) return false;
  return true;
}

// Lets a unique_ptr release an OpenSSL key, which must go through EVP_PKEY_free rather than
// delete.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// More recalled versions than any vendor names are not read.
constexpr size_t kMaxRecalls = 64;

// Two to four dot-separated numbers, as the publishing tool accepts a version.
bool IsPublishedVersion(const std::string& text) {
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // For "1.2.3" the parts are "1", "2" and "3". A trailing dot, as in "1.2.", leaves an empty
    // last part, which the next line refuses just like the gap in "1..2".
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single number such as "7" has one part and fails; so does a text for which VersionNumber
  // gives 0.
  return parts >= 2 && parts <= 4 && VersionNumber(text) != 0;
}

// Why the share or the recall list of `d` cannot be used, "" when they can.
std::string MalformedRolloutOrRecalls(const ProductDescription& d) {
  // An empty share means that none was given, which is allowed; only a share that is present but
  // unreadable is malformed.
  if (!d.mRollout.empty() && !ParseBasisPoints(d.mRollout))
    return "its rollout_basis_points is not a whole number from 0 to 10000";
  if (d.mRecalls.size() > kMaxRecalls) return "it recalls more than " + std::to_string(kMaxRecalls) + " versions";
  for (const std::string& version : d.mRecalls) {
    if (!IsPublishedVersion(version)) return "it recalls a malformed version";
    // Compared as version numbers rather than as text, so another spelling with the same number is
    // caught too.
    if (VersionNumber(version) == VersionNumber(d.mLatestVersion)) return "it recalls its own version";
  }
  return {};
}

}  // namespace

// One accepted public key. mId is what KeyIdOf gives for its raw bytes and is matched against the
// key id of a signature; mKey owns the OpenSSL object.
struct ReleaseVerifier::Key {
  std::string mId;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> mKey;
};

// Escapes a value so that it can hold neither a blank nor a line break, the separators of the
// statement. Bytes outside '!' to '~' become '%' and two uppercase hex digits: "a b" gives
// "a%20b". Since '%' itself becomes "%25", two different values never give the same field.
std::string StatementField(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string field;
  for (const char c : text) {
    // Through unsigned char, because a plain char may be negative for bytes above 0x7F and the
    // shift would then index outside kHex.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < '!' || byte > '~' || c == '%') {
      field += '%';
      field += kHex[byte >> 4];
      field += kHex[byte & 0x0F];
    } else {
      field += c;
    }
  }
  return field;
}

// Builds the signed text, one line per item in a fixed order. Lists carry their count first, so an
// entry cannot move from one list to another without changing the text. Optional lines are left
// out entirely when their value is absent.
std::string ReleaseStatement(const SignedRelease& r) {
  std::ostringstream text;
  text << kReleaseStatementHeader;
  text << "sku " << StatementField(r.mSku) << "\n";
  text << "version " << StatementField(r.mVersion) << "\n";
  text << "signed-at " << r.mSignedAt << "\n";
  text << "expires-at ";
  if (r.mExpiresAt)
    text << *r.mExpiresAt << "\n";
  else
    text << "none\n";
  // Only a release published for a channel names one, so statements of
  // releases for every channel keep their text.
  if (!r.mChannel.empty()) text << "channel " << StatementField(r.mChannel) << "\n";
  // Likewise the share and the recall list: statements signed before they
  // existed keep verifying, and adding or removing either breaks the signature.
  if (r.mRollout) text << "rollout " << *r.mRollout << "\n";
  if (!r.mRecalls.empty()) {
    // Recalling 1.2 and 1.3 gives "recalls 2 1.2 1.3"; the order of the list is part of what is
    // signed.
    text << "recalls " << r.mRecalls.size();
    for (const std::string& version : r.mRecalls) text << " " << StatementField(version);
    text << "\n";
  }
  text << "installer " << StatementField(r.mInstallerRole) << " " << StatementField(r.mInstallerFileName) << " "
       << r.mInstallerSize << " " << StatementField(r.mInstallerSha256) << "\n";
  text << "arguments ";
  // No argument list and an empty one are different statements: the first reads "default", the
  // second "0".
  if (r.mInstallerArguments) {
    text << r.mInstallerArguments->size();
    for (const std::string& argument : *r.mInstallerArguments) text << " " << StatementField(argument);
    text << "\n";
  } else {
    text << "default\n";
  }
  text << "components " << r.mComponents.size() << "\n";
  for (const SignedComponent& c : r.mComponents)
    text << "component " << kRoleComponent << " " << StatementField(c.mKind) << " " << StatementField(c.mName) << " "
         << StatementField(c.mVersion) << " " << StatementField(c.mHash) << " " << StatementField(c.mFileName) << " "
         << c.mSize << " " << StatementField(c.mSha256) << "\n";
  return text.str();
}

SignedRelease SignedReleaseOf(const ProductDescription& d) {
  SignedRelease r;
  r.mSku = d.mId;
  r.mVersion = d.mLatestVersion;
  r.mSignedAt = ParseSeconds(d.mSignedAt).value_or(0);
  if (!d.mExpiresAt.empty()) r.mExpiresAt = ParseSeconds(d.mExpiresAt).value_or(0);
  r.mChannel = d.mChannel;
  // An unreadable share becomes one more than kFullRollout, outside the valid range, rather than
  // being dropped as if none had been given.
  if (!d.mRollout.empty()) r.mRollout = ParseBasisPoints(d.mRollout).value_or(kFullRollout + 1);
  r.mRecalls = d.mRecalls;
  r.mInstallerRole = d.mInstallerRole;
  // The statement holds the file name taken from the permalink, not the permalink itself.
  r.mInstallerFileName = DownloadFileNameOf(d.mPermalink);
  r.mInstallerSize = d.mInstallerSize;
  r.mInstallerSha256 = d.mInstallerSha256;
  r.mInstallerArguments = d.mInstallerArguments;
  for (const ResourceComponent& c : d.mComponents)
    r.mComponents.push_back(
        {c.mKind, c.mName, c.mVersion, c.mHash, DownloadFileNameOf(c.mPermalink), c.mSize, c.mSha256});
  return r;
}

std::string UtcTimeText(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  Platform::UtcTimeParts(time, parts);
  // The usual text, such as "2031-05-04 10:20:30 UTC", takes 23 characters and the terminator; the
  // rest leaves room for longer years.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Accepts lowercase only, so one digest has one spelling; uppercase digits are refused rather than
// converted.
bool IsSha256Text(const std::string& text) {
  if (text.size() != kSha256HexDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
  size_t padding = 0;
  // Checked beforehand because EVP_DecodeBlock is more lenient, for instance towards blanks around
  // the text. It also refuses empty text, so `decoded` has at least three bytes below.
  if (!IsStrictBase64(text, padding)) return false;
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) != decoded.size()) return false;
  // EVP_DecodeBlock counts padding as zero bytes. A 32-byte key is 44 characters with one '=',
  // decodes to 33 bytes and is cut to 32 here; `bytes` is written only once everything has
  // succeeded.
  decoded.resize(decoded.size() - padding);
  bytes = std::move(decoded);
  return true;
}

std::string EncodeBase64(const std::string& bytes) {
  // The extra byte is for the terminator that EVP_EncodeBlock writes. For 32 bytes the buffer is
  // 45 long and the resize below leaves 44 characters.
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

// More signatures than any honest release carries are not looked at.
constexpr size_t kMaxReleaseSignatures = 16;

// Adds one raw public key. Bytes that OpenSSL rejects are skipped without a word, so a caller that
// wants to report them must compare the size of mKeys before and after, as the constructor does.
void ReleaseVerifier::AddKey(const std::string& raw) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  if (!key) return;
  auto entry = std::make_shared<Key>();
  entry->mId = KeyIdOf(raw);
  entry->mKey.reset(key);
  mKeys.push_back(std::move(entry));
}

ReleaseVerifier::ReleaseVerifier(const std::string& keyList) {
  // Any text but blanks asks for signatures: a list of separators alone
  // must not build a program that accepts unsigned releases.
  mRequired = keyList.find_first_not_of(" \t\r\n") != std::string::npos;
  std::vector<std::string> texts;
  boost::algorithm::split(texts, keyList, [](char c) { return c == ';'; });
  for (std::string& text : texts) {
    boost::algorithm::trim(text);
    if (text.empty()) continue;
    std::string raw;
    const size_t before = mKeys.size();
    if (DecodeBase64(text, raw) && raw.size() == kPublicKeyBytes) AddKey(raw);
    // No growth means that decoding, the length check or OpenSSL turned the entry down. The
    // remaining entries are still read, and mRequired stays set even if no key is left, so
    // releases are then refused.
    if (mKeys.size() == before)
      CLog::Instance()->Log(kCategory, CLog::Error,
                            "Signing key left out, not Base64 of an Ed25519 public key: ", LogText(text));
  }
}

// Builds a verifier from raw keys instead of Base64 text. A key that AddKey drops does not lower
// the threshold: with three keys, a threshold of 3 and one key dropped, no release can gather
// enough signatures.
ReleaseVerifier ReleaseVerifier::OfKeySet(const KeySet& keySet) {
  ReleaseVerifier verifier;
  verifier.mRequired = true;
  for (const std::string& raw : keySet.mReleaseKeys) verifier.AddKey(raw);
  verifier.mThreshold = std::max<uint32_t>(keySet.mReleaseThreshold, 1);
  verifier.mAuthenticodePins = keySet.mAuthenticodePins;
  return verifier;
}

ReleaseVerifier ReleaseVerifier::RefusingAll(const std::string& why) {
  ReleaseVerifier verifier;
  verifier.mRequired = true;
  // The text must not be empty, because RefusalOf takes an empty mRefuseAll to mean that there is
  // no general refusal.
  verifier.mRefuseAll = why.empty() ? "no valid key set" : why;
  return verifier;
}

std::vector<std::string> ReleaseVerifier::KeyIds() const {
  std::vector<std::string> ids;
  for (const auto& key : mKeys) ids.push_back(key->mId);
  return ids;
}

namespace {

bool VerifiesWith(EVP_PKEY* key, const std::string& statement, const std::string& raw) {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so the digest argument must be null and the whole statement is
  // passed in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}

}  // namespace

// Checks one signature over any statement against the keys in turn. Unknown covers both a foreign
// key and an altered statement. The threshold, channel and expiry play no part here; RefusalOf
// applies those.
ReleaseVerifier::Verdict ReleaseVerifier::Verify(const std::string& statement, const std::string& signature) const {
  std::string raw;
  if (!DecodeBase64(signature, raw) || raw.size() != kSignatureBytes) return Verdict::Malformed;
  for (const auto& key : mKeys)
    if (VerifiesWith(key->mKey.get(), statement, raw)) return Verdict::Valid;
  return Verdict::Unknown;
}

std::string ReleaseVerifier::RefusalOf(const ProductDescription& d, FailureReason* reason,
                                       std::vector<std::string>* signers) const {
  // Set first, so that a refusal below that names no other reason reports NotSigned.
  if (reason) *reason = FailureReason::NotSigned;
  if (signers) signers->clear();
  // A digest that is present must be well formed even when signatures are not required; a missing
  // one is refused only further down.
  if (!d.mInstallerSha256.empty() && !IsSha256Text(d.mInstallerSha256))
    return "installer: its sha256 is not 64 lowercase hexadecimal digits";
  for (const ResourceComponent& component : d.mComponents)
    if (!component.mSha256.empty() && !IsSha256Text(component.mSha256))
      return "component " + component.mKind + ": its sha256 is not 64 lowercase hexadecimal digits";
  const std::string malformed = MalformedRolloutOrRecalls(d);
  if (!malformed.empty()) {
    if (reason) *reason = FailureReason::ServerUnreachable;
    return malformed;
  }
  if (!mRequired) return {};
  if (!mRefuseAll.empty()) return mRefuseAll;
  // The signature covers the files only through their digests, so a missing digest would leave the
  // content of that file unsigned.
  if (d.mInstallerSha256.empty()) return "installer: it has no sha256";
  for (const ResourceComponent& component : d.mComponents)
    if (component.mSha256.empty()) return "component " + component.mKind + ": it has no sha256";
  if (d.mInstallerSignature.empty() && d.mSignatures.empty()) return "it has no signature";
  // Bounds the work, since each key may be tried against each keyed signature.
  if (d.mSignatures.size() > kMaxReleaseSignatures)
    return "it carries more than " + std::to_string(kMaxReleaseSignatures) + " signatures";
  if (!ParseSeconds(d.mSignedAt)) return "its signed_at is missing or not a number of seconds";
  if (!d.mExpiresAt.empty() && !ParseSeconds(d.mExpiresAt)) return "its expires_at is not a number of seconds";
  if (d.mInstallerRole != kRoleRun && d.mInstallerRole != kRoleUnzip && d.mInstallerRole != kRoleComponents)
    return "its role is missing or not one of run, unzip, components";

  // Each key counts once, whichever of its signatures holds; a keyed
  // signature counts only for the key its id names, the single "signature"
  // of older answers for any key.
  const std::string statement = ReleaseStatement(SignedReleaseOf(d));
  std::string raw;
  if (!d.mInstallerSignature.empty() && (!DecodeBase64(d.mInstallerSignature, raw) || raw.size() != kSignatureBytes))
    return "its signature is not Base64 of 64 bytes";
  // Copied because the loop below reuses `raw`; it stays empty when the description has no single
  // signature.
  const std::string single = raw;
  std::vector<std::string> keyed;
  for (const KeyedSignature& signature : d.mSignatures) {
    if (!DecodeBase64(signature.mSignature, raw) || raw.size() != kSignatureBytes)
      return "its signature is not Base64 of 64 bytes";
    // A bad signature ends the function, so keyed[i] always belongs to d.mSignatures[i], which the
    // matching below relies on.
    keyed.push_back(raw);
  }
  std::vector<std::string> held;
  // Looping over keys rather than signatures keeps repeats from adding up: with a threshold of 2,
  // two signatures by the same key give one entry in `held` and the release is refused.
  for (const auto& key : mKeys) {
    bool valid = !single.empty() && VerifiesWith(key->mKey.get(), statement, single);
    for (size_t i = 0; !valid && i < keyed.size(); ++i)
      valid = d.mSignatures[i].mKeyId == key->mId && VerifiesWith(key->mKey.get(), statement, keyed[i]);
    if (valid) held.push_back(key->mId);
  }
  if (held.empty()) return "its signature was made by no built-in key for this release";
  if (held.size() < mThreshold)
    return "signed by " + std::to_string(held.size()) + " of the release keys, needs " + std::to_string(mThreshold);
  if (d.mChannel != mChannel)
    return "it was signed for the channel " + (d.mChannel.empty() ? std::string("(none)") : "'" + d.mChannel + "'") +
           ", this updater follows " + (mChannel.empty() ? std::string("none") : "'" + mChannel + "'");
  if (!d.mExpiresAt.empty()) {
    // Has a value here, as an unreadable expiry was refused above. The expiry is an exclusive end:
    // at 1000 with the clock at 1000 the release has expired.
    const int64_t expires = *ParseSeconds(d.mExpiresAt);
    const int64_t now = mNow ? mNow() : Platform::SystemTimeTicks() / kTicksPerSecond;
    if (now >= expires) {
      if (reason) *reason = FailureReason::Expired;
      return "expired at " + UtcTimeText(expires) + ", now " + UtcTimeText(now);
    }
  }
  if (signers) *signers = held;
  if (reason) *reason = FailureReason::None;
  return {};
}

}  // namespace Morvane::UpdateManager
