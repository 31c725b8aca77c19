// Code-signing certificates made with openssl and Windows programs signed
// with osslsigncode, in a temporary folder, for the tests of the installers'
// Authenticode check. Native builds only: it starts the two Linux tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace Morvane::Test {

class CodeSigning {
 public:
  // Who signs: the publisher whose key the tests pin, anybody else, and a
  // timestamping authority.
  enum class Signer { Pinned, Other };

  // Makes the three keys and their self-signed certificates (valid from now
  // for 30 days; the timestamping one for ten years) and one small unsigned
  // program. Throws std::runtime_error when a tool fails.
  CodeSigning();

  // The unsigned program (a minimal PE32+ image).
  const std::string& Unsigned() const { return mUnsigned; }
  // Signs `input` (the unsigned program by default) as `name` (in the
  // folder, replacing a file of that name) by `signer` with `extra`
  // osslsigncode arguments (before -in); returns the signed file's path.
  std::string Sign(const std::string& name, Signer signer, const std::vector<std::string>& extra = {},
                   const std::string& input = std::string()) const;
  // The same with an RFC 3161 timestamp by the test authority dated `time`
  // (seconds since 1970-01-01 UTC).
  std::string SignTimestamped(const std::string& name, Signer signer, int64_t time) const;
  // Adds a nested signature by `signer` to the signed `input`.
  std::string Nest(const std::string& name, Signer signer, const std::string& input) const;
  // A copy of `input` as `name` with the byte at `offset` changed.
  std::string WithChangedByte(const std::string& name, const std::string& input, size_t offset) const;

  // The certificate files (PEM) and the pins of the two signers: SHA-256 of
  // the certificate's SubjectPublicKeyInfo, computed by openssl itself.
  std::string CertificateFile(Signer signer) const;
  std::string KeyFile(Signer signer) const;
  std::string Pin(Signer signer) const;
  // The DER bytes of the signer's certificate.
  std::string CertificateDer(Signer signer) const;

  // Runs openssl or osslsigncode; throws with its errors when it fails.
  static std::string RunOpenSsl(const std::vector<std::string>& arguments);
  static void RunOsslsigncode(const std::vector<std::string>& arguments);

  const TempFolder& Folder() const { return mFolder; }

 private:
  static const char* Name(Signer signer) { return signer == Signer::Pinned ? "pinned" : "other"; }

  TempFolder mFolder;
  std::string mUnsigned;
};

}  // namespace Morvane::Test
