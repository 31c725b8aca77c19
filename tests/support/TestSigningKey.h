// An Ed25519 key pair made at test time, for signing test releases.
#pragma once

#include <memory>
#include <string>

namespace Morvane::Test {

// A fresh key pair per object; never written anywhere unless asked.
class TestSigningKey {
 public:
  // Generates the pair with OpenSSL; throws std::runtime_error when it cannot.
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // Base64 of the 32 raw bytes of the public key.
  std::string PublicKey() const;
  // Base64 of the Ed25519 signature of `text`.
  std::string Sign(const std::string& text) const;
  // Writes the private key as PEM (PKCS#8) to `path`.
  void WritePrivateKey(const std::string& path) const;

  // Padded standard Base64 of `bytes`.
  static std::string Base64(const std::string& bytes);
  // The raw signature bytes of `text` (64 bytes).
  std::string RawSignature(const std::string& text) const;

 private:
  struct Pair;
  std::unique_ptr<Pair> mPair;
};

}  // namespace Morvane::Test
