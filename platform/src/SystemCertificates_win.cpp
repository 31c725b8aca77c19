#include "platform/SystemCertificates.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace Morvane::Platform {

namespace {

// The store handle, closed with the call that matches its opening.
class SystemStore {
 public:
  explicit SystemStore(const wchar_t* name) : mStore(CertOpenSystemStoreW(0, name)) {}
  ~SystemStore() {
    if (mStore) CertCloseStore(mStore, 0);
  }
  SystemStore(const SystemStore&) = delete;
  SystemStore& operator=(const SystemStore&) = delete;
  HCERTSTORE Get() const { return mStore; }

 private:
  HCERTSTORE mStore;
};

// Whether `context` is in `store` (the same encoded certificate).
bool IsIn(HCERTSTORE store, PCCERT_CONTEXT context) {
  if (!store) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, context, nullptr);
  if (!found) return false;
  CertFreeCertificateContext(found);
  return true;
}

// Whether the certificate may vouch for a TLS server: its purposes, from
// its own extension and from the store's properties, include server
// authentication, or are not restricted.
bool MayAuthenticateServers(PCCERT_CONTEXT context) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(context, 0, nullptr, &size)) return false;
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  SetLastError(0);
  if (!CertGetEnhancedKeyUsage(context, 0, usage, &size)) return false;
  // No purpose listed: every purpose when nothing restricts them (the call
  // says "not found"), none otherwise.
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (lstrcmpA(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> GetSystemRootCertificates() {
  std::vector<std::string> certificates;
  const SystemStore store(L"ROOT");
  if (!store.Get()) return certificates;
  const SystemStore disallowed(L"Disallowed");
  // Each call frees the previous context and returns the next one.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.Get(), nullptr); context;
       context = CertEnumCertificatesInStore(store.Get(), context)) {
    if (!(context->dwCertEncodingType & X509_ASN_ENCODING)) continue;
    if (IsIn(disallowed.Get(), context) || !MayAuthenticateServers(context)) continue;
    certificates.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
  }
  return certificates;
}

bool TlsLibraryDefaultsAreTheSystems() { return false; }

}  // namespace Morvane::Platform
