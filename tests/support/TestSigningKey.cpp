/*
 * Generates an Ed25519 key pair with OpenSSL's EVP interface and signs text with it. The
 * constructor creates the pair, and signing, public key export and the PEM file all work from that
 * one key for the object's lifetime. A failed key, signing or PEM call becomes a
 * std::runtime_error. Signatures and the public key leave as Base64, and the raw signature is
 * available as well.
 */
#include "TestSigningKey.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "OpenSslHandles.h"

namespace Morvane::Test {

namespace {
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
}  // namespace

// Defined here so that the header needs no OpenSSL include.
struct TestSigningKey::Pair {
  KeyHandle mKey;
};

TestSigningKey::TestSigningKey() : mPair(std::make_unique<Pair>()) {
  const KeyContextHandle context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
    throw std::runtime_error("cannot generate an Ed25519 key pair");
  mPair->mKey.reset(key);
}

// Defaulted where Pair is complete, because unique_ptr cannot delete an incomplete type.
TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::PublicKey() const {
  std::string raw(kPublicKeyBytes, '\0');
  size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(mPair->mKey.get(), reinterpret_cast<unsigned char*>(&raw[0]), &length) != 1)
    throw std::runtime_error("cannot read the public key");
  raw.resize(length);
  return Base64(raw);
}

std::string TestSigningKey::RawSignature(const std::string& text) const {
  const DigestContextHandle context(EVP_MD_CTX_new());
  std::string signature(kSignatureBytes, '\0');
  size_t length = signature.size();
  // Ed25519 hashes internally, so the digest type stays null and the whole text goes through the
  // one-shot EVP_DigestSign; OpenSSL offers no update and final steps for it.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, mPair->mKey.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    throw std::runtime_error("cannot sign");
  signature.resize(length);
  return signature;
}

std::string TestSigningKey::Sign(const std::string& text) const { return Base64(RawSignature(text)); }

void TestSigningKey::WritePrivateKey(const std::string& path) const {
  const BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), mPair->mKey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write the private key");
  char* data = nullptr;
  // The pointer refers to the BIO's own buffer, so the BIO must outlive the write below.
  const long length = BIO_get_mem_data(bio.get(), &data);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, length);
  // A failed open or write also shows up here, since the stream keeps its error state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string TestSigningKey::Base64(const std::string& bytes) {
  // Each started group of 3 bytes gives 4 characters, plus one for the NUL that EVP_EncodeBlock
  // appends: a 64-byte signature needs 22 * 4 + 1 = 89, cut to 88 below.
  std::string encoded((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

}  // namespace Morvane::Test
