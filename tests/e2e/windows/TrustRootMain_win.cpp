// trust-root add|remove|has PEM-FILE [STORE]: adds a certificate to one of
// the current user's certificate stores ("ROOT", the default, or
// "Disallowed"), removes it, or tells whether the store holds it (exit code 0
// when it does, 3 when not), as a company's IT does for the root of its
// TLS-inspecting proxy. Used by the end-to-end runs under Wine.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> DerFromPem(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return {};
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return {};
  der.resize(size);
  return der;
}

// The store as the registry keeps it: a removal made through the system
// store's collection view does not stick (Wine keeps the certificate in the
// registry), whereas one made here does.
HCERTSTORE OpenRegistryStore(const wchar_t* name) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

const int kAbsent = 3;

}  // namespace

int main(int argc, char* argv[]) {
  const bool known =
      argc >= 3 && argc <= 4 &&
      (std::strcmp(argv[1], "add") == 0 || std::strcmp(argv[1], "remove") == 0 || std::strcmp(argv[1], "has") == 0);
  const wchar_t* storeName = L"ROOT";
  if (argc == 4 && std::strcmp(argv[3], "Disallowed") == 0)
    storeName = L"Disallowed";
  else if (argc == 4 && std::strcmp(argv[3], "ROOT") != 0)
    storeName = nullptr;
  if (!known || !storeName) {
    std::fprintf(stderr, "usage: trust-root add|remove|has PEM-FILE [ROOT|Disallowed]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = DerFromPem(pem);
  if (der.empty()) {
    std::fprintf(stderr, "trust-root: no certificate in %s\n", argv[2]);
    return 1;
  }
  const bool has = std::strcmp(argv[1], "has") == 0;
  // "has" looks as the updater does, through the system store.
  HCERTSTORE store = has ? CertOpenSystemStoreW(0, storeName) : OpenRegistryStore(storeName);
  if (!store) {
    std::fprintf(stderr, "trust-root: cannot open the store (%lu)\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found =
      wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
  int result = 0;
  if (has) {
    result = found ? 0 : kAbsent;
    if (found) CertFreeCertificateContext(found);
  } else if (std::strcmp(argv[1], "add") == 0) {
    if (found) CertFreeCertificateContext(found);
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      result = 1;
  } else {
    // Deleting frees the found context; absent already counts as removed.
    if (found && !CertDeleteCertificateFromStore(found)) result = 1;
  }
  if (result == 1) std::fprintf(stderr, "trust-root: %s failed (%lu)\n", argv[1], GetLastError());
  if (wanted) CertFreeCertificateContext(wanted);
  CertCloseStore(store, 0);
  return result;
}
