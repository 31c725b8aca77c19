// trust-root add|remove PEM-FILE: adds a certificate to the current user's
// trusted root store or removes it, as a company's IT does for the root of
// its TLS-inspecting proxy. Used by the end-to-end runs under Wine.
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

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
    std::fprintf(stderr, "usage: trust-root add|remove PEM-FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = DerFromPem(pem);
  if (der.empty()) {
    std::fprintf(stderr, "trust-root: no certificate in %s\n", argv[2]);
    return 1;
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    std::fprintf(stderr, "trust-root: cannot open the root store (%lu)\n", GetLastError());
    return 1;
  }
  bool done = false;
  if (std::strcmp(argv[1], "add") == 0) {
    done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found =
        wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
    // Deleting frees the found context; absent already counts as removed.
    done = !found || CertDeleteCertificateFromStore(found);
    if (wanted) CertFreeCertificateContext(wanted);
  }
  if (!done) std::fprintf(stderr, "trust-root: %s failed (%lu)\n", argv[1], GetLastError());
  CertCloseStore(store, 0);
  return done ? 0 : 1;
}
