// Reads the Authenticode signature of a Windows program (PE image) on any
// system: the certificate table, the PKCS#7 SignedData in its first
// WIN_CERTIFICATE, the image digest it signs, its signer, its timestamps
// and the signatures nested in it. Stands on OpenSSL and the standard
// library only, so the fuzz target can compile it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Morvane::UpdateManager {

// Reads `size` bytes at `offset` into `out`; false when it cannot.
using ByteSource = std::function<bool(uint64_t offset, size_t size, uint8_t* out)>;

// One SignedData of the file: the outer one first, then each nested one.
struct AuthenticodeSigner {
  // Whether the image digest it names equals the file's, its signed
  // attributes name that content with the right digest, and its signer's
  // key made the signature over them. When false, mProblem says why.
  bool mIntact = false;
  std::string mProblem;
  // SHA-256 (lowercase hex) of the signing certificate's SubjectPublicKeyInfo:
  // the certificate that SignerInfo names, never another one carried along.
  // Empty when no carried certificate matches the SignerInfo.
  std::string mPin;
  // The signing certificate's subject, one line (outside text: escape it).
  std::string mSubject;
  // Its validity, seconds since 1970-01-01 UTC.
  int64_t mNotBefore = 0;
  int64_t mNotAfter = 0;
  // The time of a timestamp over this signature whose own signature holds
  // (an RFC 3161 token or a countersignature), when there is one.
  std::optional<int64_t> mTimestamp;
};

struct AuthenticodeSignature {
  // The file is a PE image with a certificate table.
  bool mSigned = false;
  // Why the file could not be read as a signed image ("" when it could).
  std::string mError;
  std::vector<AuthenticodeSigner> mSigners;
};

// Upper bounds of what is read, against hostile files.
inline constexpr size_t kMaxCertificateTable = 8u << 20;
inline constexpr size_t kMaxSigners = 16;

// Reads the signature of the `size`-byte image that `read` gives. The image
// must end with its certificate table (nothing may follow it).
AuthenticodeSignature ReadAuthenticode(const ByteSource& read, uint64_t size);

// The same for bytes in memory.
AuthenticodeSignature ReadAuthenticode(const uint8_t* data, size_t size);

// The same for the file at `path` (a std::filesystem path, UTF-8 on every
// system).
AuthenticodeSignature ReadAuthenticodeFile(const std::string& path);

// SHA-256 (lowercase hex) of DER bytes, for a SubjectPublicKeyInfo.
std::string PinOfPublicKeyInfo(const std::string& der);

}  // namespace Morvane::UpdateManager
