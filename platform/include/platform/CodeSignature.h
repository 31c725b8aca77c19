// The system's own check of a file's embedded code signature (Authenticode
// on Windows). Elsewhere there is none: the callers read program signatures
// themselves and cannot check Windows Installer packages at all.
#pragma once

#include <string>

namespace Morvane::Platform {

enum class CodeTrust {
  Trusted,     // The signature is intact and the system's policy accepts it.
  NotSigned,   // The file carries no signature.
  Refused,     // A signature that is damaged, or that the policy refuses.
  NotChecked,  // This system has no such check.
};

struct CodeTrustResult {
  CodeTrust mTrust = CodeTrust::NotChecked;
  // The system's reason for NotSigned and Refused.
  std::string mReason;
};

// Whether the embedded signature of the file `path` (UTF-8) holds, by the
// system's generic verification policy, without any window and without
// network access (revocation lists only from the local cache).
CodeTrustResult CheckCodeTrust(const std::string& path);

// The DER SubjectPublicKeyInfo of the certificate that signed the outer
// embedded signature of `path`, as the system reads it; for files whose
// signature only the system can read (Windows Installer packages). Nested
// signatures are left out: the system's check above does not verify them.
// False with the reason in `error` when the signature cannot be read, and
// always where the system has no such reader.
bool ReadCodeSigner(const std::string& path, std::string& publicKeyInfo, std::string& error);

}  // namespace Morvane::Platform
