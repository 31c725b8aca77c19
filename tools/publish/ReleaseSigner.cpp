/*
 * Loads an Ed25519 private key from PEM text through OpenSSL, signs statements with it and derives
 * the public key and its identifier. The constructor either leaves a usable key behind or throws,
 * so the other methods use the key without testing it again. OpenSSL failures are turned into
 * PublishError naming the key file.
 */
#include "ReleaseSigner.h"

#include <fstream>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "ReleasePublisher.h"
#include "resources/KeySet.h"
#include "resources/ReleaseVerifier.h"

namespace Morvane::Publish {

namespace {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string ReadKeyFile(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw PublishError("cannot read signing key " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

struct ReleaseSigner::Key {
  // EVP_PKEY_free accepts null, so a Key whose loading failed is destroyed without a special case.
  ~Key() { EVP_PKEY_free(mKey); }
  EVP_PKEY* mKey = nullptr;
};

ReleaseSigner::ReleaseSigner(const boost::filesystem::path& pemFile) : mKey(std::make_unique<Key>()), mPath(pemFile) {
  const std::string pem = ReadKeyFile(pemFile);
  // The memory BIO reads straight from `pem` without copying it, so `pem` is declared first and
  // outlives it.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (bio) mKey->mKey = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!mKey->mKey || EVP_PKEY_id(mKey->mKey) != EVP_PKEY_ED25519)
    throw PublishError("signing key " + pemFile.string() + " is not a PEM Ed25519 private key");
}

// Defaulted here rather than in the header because unique_ptr can delete a Key only where the
// struct is complete.
ReleaseSigner::~ReleaseSigner() = default;
ReleaseSigner::ReleaseSigner(ReleaseSigner&&) noexcept = default;
ReleaseSigner& ReleaseSigner::operator=(ReleaseSigner&&) noexcept = default;

std::string ReleaseSigner::Sign(const std::string& statement) const {
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  // The digest argument is null because Ed25519 hashes internally, and the whole statement goes
  // through one EVP_DigestSign call because OpenSSL offers no piecewise signing for this
  // algorithm.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, mKey->mKey) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                     reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) != 1 ||
      length != kSignatureBytes)
    throw PublishError("cannot sign with " + mPath.string());
  return UpdateManager::EncodeBase64(signature);
}

std::string ReleaseSigner::PublicKey() const {
  std::string raw(kPublicKeyBytes, '\0');
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(mKey->mKey, reinterpret_cast<unsigned char*>(&raw[0]), &length) != 1 ||
      length != kPublicKeyBytes)
    throw PublishError("cannot read the public key of " + mPath.string());
  return UpdateManager::EncodeBase64(raw);
}

}  // namespace Morvane::Publish

namespace Morvane::Publish {

std::string ReleaseSigner::KeyId() const {
  std::string raw;
  // The identifier is a hash of the 32 raw bytes, so the Base64 of PublicKey() is undone first.
  UpdateManager::DecodeBase64(PublicKey(), raw);
  return UpdateManager::KeyIdOf(raw);
}

}  // namespace Morvane::Publish
