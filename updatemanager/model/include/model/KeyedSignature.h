// A signature together with the id of the key said to have made it.
#pragma once

#include <string>

namespace Morvane::UpdateManager {

// One signature as published: the signer's key id (hex SHA-256 of the 32 raw
// bytes of its Ed25519 public key) and Base64 of the 64 signature bytes.
struct KeyedSignature {
  std::string mKeyId;
  std::string mSignature;

  bool operator==(const KeyedSignature& other) const {
    return mKeyId == other.mKeyId && mSignature == other.mSignature;
  }
};

}  // namespace Morvane::UpdateManager
