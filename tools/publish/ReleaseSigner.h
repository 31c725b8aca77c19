// Signing of published releases with the vendor's Ed25519 private key.
#pragma once

#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

namespace Morvane::Publish {

// An Ed25519 private key read from a PEM file ("openssl genpkey -algorithm
// ed25519" writes one). Movable, not copyable.
class ReleaseSigner {
 public:
  // Throws PublishError when the file cannot be read or holds no Ed25519 private key.
  explicit ReleaseSigner(const boost::filesystem::path& pemFile);
  ~ReleaseSigner();
  ReleaseSigner(ReleaseSigner&&) noexcept;
  ReleaseSigner& operator=(ReleaseSigner&&) noexcept;

  // Base64 of the Ed25519 signature of `statement`. Throws PublishError.
  std::string Sign(const std::string& statement) const;

  // Base64 of the 32 raw bytes of the public key, as the updater's
  // UPDATER_SIGNING_KEYS lists it.
  std::string PublicKey() const;

  // Hex SHA-256 of the public key's 32 raw bytes, as signatures name it.
  std::string KeyId() const;

 private:
  struct Key;
  std::unique_ptr<Key> mKey;
  boost::filesystem::path mPath;
};

}  // namespace Morvane::Publish
