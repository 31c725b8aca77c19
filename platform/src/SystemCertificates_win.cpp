#include "platform/SystemCertificates.h"

#include <windows.h>
#include <wincrypt.h>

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

}  // namespace

std::vector<std::string> GetSystemRootCertificates() {
  std::vector<std::string> certificates;
  const SystemStore store(L"ROOT");
  if (!store.Get()) return certificates;
  // Each call frees the previous context and returns the next one.
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.Get(), nullptr); context;
       context = CertEnumCertificatesInStore(store.Get(), context)) {
    if (context->dwCertEncodingType & X509_ASN_ENCODING)
      certificates.emplace_back(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
  }
  return certificates;
}

}  // namespace Morvane::Platform
