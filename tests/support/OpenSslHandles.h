// Owning handles for the OpenSSL objects the tests make: each frees its
// object with the matching OpenSSL call when it goes out of scope.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Morvane::Test {

// Deleters, one per type: OpenSSL's free functions differ in name and result.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A key (pair or public only).
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyDeleter>;
// A context of key generation or of a key operation.
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter>;
// A context of a digest or of a signature over one.
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;
// A certificate.
using CertificateHandle = std::unique_ptr<X509, CertificateDeleter>;
// A certificate extension not yet added (X509_add_ext copies it).
using ExtensionHandle = std::unique_ptr<X509_EXTENSION, ExtensionDeleter>;
// A memory or file stream.
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

}  // namespace Morvane::Test
