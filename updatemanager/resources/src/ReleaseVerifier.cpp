#include "resources/ReleaseVerifier.h"

#include <openssl/evp.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "CLog.h"
#include "UpdaterSettings.h"
#include "model/ProductDescription.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "description";
const char* const kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
constexpr size_t kSha256HexDigits = 64;

bool IsBase64Digit(char c) { return c != '\0' && std::char_traits<char>::find(kBase64Alphabet, 64, c) != nullptr; }

// Length, alphabet and padding of padded Base64; the number of '=' in `padding`.
bool IsStrictBase64(const std::string& text, size_t& padding) {
  if (text.empty() || text.size() % 4 != 0) return false;
  padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!IsBase64Digit(text[i])) return false;
  return true;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct ReleaseVerifier::Key {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> mKey;
};

std::string ProductStatement(const std::string& sku, const std::string& version, uint64_t size,
                             const std::string& sha256) {
  return std::string(kReleaseStatementHeader) + sku + "\n" + version + "\n" + std::to_string(size) + "\n" + sha256 +
         "\n";
}

std::string ComponentStatement(const std::string& kind, const std::string& sha256, uint64_t size) {
  return std::string(kReleaseStatementHeader) + kind + "\n" + sha256 + "\n" + std::to_string(size) + "\n";
}

bool IsSha256Text(const std::string& text) {
  if (text.size() != kSha256HexDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool DecodeBase64(const std::string& text, std::string& bytes) {
  size_t padding = 0;
  if (!IsStrictBase64(text, padding)) return false;
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) != decoded.size()) return false;
  decoded.resize(decoded.size() - padding);
  bytes = std::move(decoded);
  return true;
}

std::string EncodeBase64(const std::string& bytes) {
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

ReleaseVerifier::ReleaseVerifier(const std::string& keyList) {
  std::vector<std::string> texts;
  boost::algorithm::split(texts, keyList, [](char c) { return c == ';'; });
  for (std::string& text : texts) {
    boost::algorithm::trim(text);
    if (text.empty()) continue;
    mRequired = true;
    std::string raw;
    EVP_PKEY* key = nullptr;
    if (DecodeBase64(text, raw) && raw.size() == kPublicKeyBytes)
      key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                                        raw.size());
    if (!key) {
      CLog::Instance()->Log(kCategory, CLog::Error,
                            "Signing key left out, not Base64 of an Ed25519 public key: ", text);
      continue;
    }
    auto entry = std::make_shared<Key>();
    entry->mKey.reset(key);
    mKeys.push_back(std::move(entry));
  }
}

ReleaseVerifier::Verdict ReleaseVerifier::Verify(const std::string& statement, const std::string& signature) const {
  std::string raw;
  if (!DecodeBase64(signature, raw) || raw.size() != kSignatureBytes) return Verdict::Malformed;
  for (const auto& key : mKeys) {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->mKey.get()) != 1) continue;
    if (EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                         reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1)
      return Verdict::Valid;
  }
  return Verdict::Unknown;
}

std::string ReleaseVerifier::RefusalOfFile(const std::string& sha256, const std::string& signature,
                                           const std::string& statement) const {
  if (!sha256.empty() && !IsSha256Text(sha256)) return "its sha256 is not 64 lowercase hexadecimal digits";
  if (!mRequired) return {};
  if (sha256.empty()) return "it has no sha256";
  if (signature.empty()) return "it has no signature";
  switch (Verify(statement, signature)) {
    case Verdict::Valid:
      return {};
    case Verdict::Malformed:
      return "its signature is not Base64 of 64 bytes";
    case Verdict::Unknown:
      break;
  }
  return "its signature was made by no built-in key for this release";
}

std::string ReleaseVerifier::RefusalOf(const ProductDescription& d) const {
  const std::string installer =
      RefusalOfFile(d.mInstallerSha256, d.mInstallerSignature,
                    ProductStatement(d.mId, d.mLatestVersion, d.mInstallerSize, d.mInstallerSha256));
  if (!installer.empty()) return "installer: " + installer;
  for (const ResourceComponent& component : d.mComponents) {
    const std::string refusal = RefusalOfFile(component.mSha256, component.mSignature,
                                              ComponentStatement(component.mKind, component.mSha256, component.mSize));
    if (!refusal.empty()) return "component " + component.mKind + ": " + refusal;
  }
  return {};
}

const ReleaseVerifier& ReleaseVerifier::BuiltIn() {
  static const ReleaseVerifier verifier(Settings::kSigningKeys);
  return verifier;
}

}  // namespace Morvane::UpdateManager
