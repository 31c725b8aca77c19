/*
 * Asks Windows two separate questions about a file: whether its Authenticode signature is
 * accepted, and which public key signed it. CheckCodeTrust maps the status of WinVerifyTrust to
 * Trusted, NotSigned or Refused. ReadCodeSigner takes the signer's certificate from the embedded
 * signature and returns its key in DER form; it does not verify the signature, so a key it returns
 * is no proof of trust. Neither function calls the other.
 */
#include "platform/CodeSignature.h"

#include <memory>
#include <vector>

#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "Text_win.h"

namespace Morvane::Platform {

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct MessageCloser {
  void operator()(void* message) const { CryptMsgClose(static_cast<HCRYPTMSG>(message)); }
};
struct CertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

CodeTrustResult CheckCodeTrust(const std::string& path) {
  const std::wstring wide = NarrowToWide(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation is not asked for, and nothing is fetched to check the chain:
  // the check must never wait for the network.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells the system that no interactive user is present.
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call leaves state behind `data` that only a second call with the close action
  // frees, whatever the verdict; the verdict is the first call's status.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status == ERROR_SUCCESS) return {CodeTrust::Trusted, std::string()};
  const std::string reason = SystemErrorText(static_cast<unsigned long>(status));
  // Only this status counts as unsigned; a signed file altered later (TRUST_E_BAD_DIGEST) ends as
  // Refused.
  if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) return {CodeTrust::NotSigned, reason};
  return {CodeTrust::Refused, reason};
}

bool ReadCodeSigner(const std::string& path, std::string& publicKeyInfo, std::string& error) {
  publicKeyInfo.clear();
  const std::wstring wide = NarrowToWide(path);
  DWORD encoding = 0;
  DWORD content = 0;
  DWORD format = 0;
  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMessage = nullptr;
  // Only a signature embedded in the file itself matches these flags; one kept in a separate
  // catalog fails here.
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &rawStore, &rawMessage,
                        nullptr)) {
    error = "no readable embedded signature: " + LastErrorText();
    return false;
  }
  // Destroyed in reverse order on every return below, so the certificate goes before the message
  // and the store it came from.
  const std::unique_ptr<void, StoreCloser> store(rawStore);
  const std::unique_ptr<void, MessageCloser> message(rawMessage);
  DWORD size = 0;
  // The null buffer makes this call report the size only; the second call fills the buffer.
  if (!CryptMsgGetParam(rawMessage, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || size == 0) {
    error = "no signer in the signature: " + LastErrorText();
    return false;
  }
  std::vector<unsigned char> info(size);
  if (!CryptMsgGetParam(rawMessage, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
    error = "no signer in the signature: " + LastErrorText();
    return false;
  }
  // The certificate the signer information names (issuer and serial number),
  // not any other certificate the signature carries.
  const std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(
      CertFindCertificateInStore(rawStore, kEncoding, 0, CERT_FIND_SUBJECT_CERT, info.data(), nullptr));
  if (!certificate) {
    error = "the signing certificate is not in the signature";
    return false;
  }
  BYTE* encoded = nullptr;
  DWORD encodedSize = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &certificate->pCertInfo->SubjectPublicKeyInfo,
                           CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &encodedSize)) {
    error = "the signing certificate's key cannot be encoded: " + LastErrorText();
    return false;
  }
  // CRYPT_ENCODE_ALLOC_FLAG had the system allocate the buffer, which must go back through
  // LocalFree.
  const std::unique_ptr<void, LocalFreer> owned(encoded);
  // The bytes hold the key's algorithm and the key, not the certificate, so a renewed certificate
  // with the same key gives the same result.
  publicKeyInfo.assign(reinterpret_cast<const char*>(encoded), encodedSize);
  return true;
}

}  // namespace Morvane::Platform
