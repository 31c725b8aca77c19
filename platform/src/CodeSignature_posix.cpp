/*
 * Answers for systems without Authenticode: the trust check reports NotChecked, and reading a
 * signer fails with a fixed reason.
 */
#include "platform/CodeSignature.h"

namespace Morvane::Platform {

CodeTrustResult CheckCodeTrust(const std::string&) { return {CodeTrust::NotChecked, std::string()}; }

bool ReadCodeSigner(const std::string&, std::string& publicKeyInfo, std::string& error) {
  publicKeyInfo.clear();
  error = "this system cannot read the signature of a Windows Installer package";
  return false;
}

}  // namespace Morvane::Platform
