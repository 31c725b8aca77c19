/*
 * Makes two self-signed CAs and four server certificates in memory with OpenSSL, then writes them
 * as PEM files to a temporary folder. NewCertificate fills in the common fields, NewCa and Issue
 * add validity and extensions, and Sign comes last because the signature covers everything before
 * it. Each OpenSSL failure caught by Check becomes an exception, so construction stops at the
 * first one.
 */
#include "TestCertificates.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "OpenSslHandles.h"
#include "TempFolder.h"

namespace Morvane::Test {

namespace {

constexpr long kCaSerial = 1;
constexpr long kServerSerial = 0x1000;
constexpr long kVersion3 = 2;  // X.509 counts versions from 0
constexpr long kCaDays = 3650;
constexpr int kNoLocation = -1;
constexpr int kNewEntry = 0;

// Throws with OpenSSL's error queue when `ok` is false.
void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::string message = "making the test certificates failed: " + what;
  // ERR_get_error removes the oldest entry and gives 0 once the queue is empty, so the message
  // lists errors in order and none remain for a later failure.
  for (unsigned long error = ERR_get_error(); error; error = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(error, text, sizeof(text));
    message += std::string("; ") + text;
  }
  throw std::runtime_error(message);
}

KeyHandle NewKey() {
  KeyHandle key(EVP_EC_gen("prime256v1"));
  Check(key != nullptr, "EC key");
  return key;
}

// A validity time of the form YYMMDDHHMMSSZ.
void SetTime(ASN1_TIME* time, const char* text) {
  Check(ASN1_TIME_set_string(time, text) == 1, std::string("time ") + text);
}

void AddEntry(X509_NAME* name, const char* field, const std::string& value) {
  // Length -1 lets OpenSSL measure the string, location -1 appends after the existing entries, and
  // set 0 starts a new name component.
  Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, kNoLocation, kNewEntry) == 1,
        std::string("name ") + field);
}

// Adds one extension in the configuration-file syntax of the `openssl`
// command, e.g. "basicConstraints" = "critical,CA:TRUE".
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the certificates from which values such as "hash" and "keyid" are
  // computed. The subject's public key must therefore be set before this call.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  Check(extension != nullptr, "extension " + value);
  Check(X509_add_ext(certificate, extension.get(), kNoLocation) == 1, "adding extension " + value);
}

// An unsigned v3 certificate for `key` named `subject`, issued by `issuer`
// (itself when null: a self-signed CA); the caller sets the validity.
CertificateHandle NewCertificate(EVP_PKEY* key, const std::string& subjectFields, long serial, X509* issuer) {
  CertificateHandle certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  X509_NAME* subject = X509_get_subject_name(c);
  // For "/O=Morvane Test/CN=Morvane Test CA" the first field spans 1 to 15 and the next begins at
  // 16. No further slash is found there, so end becomes the size, 34, and begin 35 ends the loop.
  // A value cannot contain '/', as it would be split.
  for (size_t begin = 1; begin < subjectFields.size();) {  // "/O=.../CN=..."
    const size_t end = std::min(subjectFields.find('/', begin), subjectFields.size());
    const std::string field = subjectFields.substr(begin, end - begin);
    const size_t equals = field.find('=');
    AddEntry(subject, field.substr(0, equals).c_str(), field.substr(equals + 1));
    begin = end + 1;
  }
  Check(X509_set_version(c, kVersion3) == 1, "version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1, "serial");
  // A self-signed certificate copies its own subject here, so the subject fields must already be
  // filled in.
  Check(X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c)) == 1, "issuer");
  Check(X509_set_pubkey(c, key) == 1, "public key");
  return certificate;
}

// X509_sign returns the signature's size, or 0 on failure, hence the test for more than 0.
void Sign(X509* certificate, EVP_PKEY* key) { Check(X509_sign(certificate, key, EVP_sha256()) > 0, "signature"); }

// A self-signed CA like `openssl req -x509` makes, valid for ten years from now.
CertificateHandle NewCa(EVP_PKEY* key, const std::string& commonName) {
  CertificateHandle ca = NewCertificate(key, "/O=Morvane Test/CN=" + commonName, kCaSerial, nullptr);
  X509* c = ca.get();
  // Both times count from the current time: offset 0 for the start, 3650 days for the end.
  Check(X509_gmtime_adj(X509_getm_notBefore(c), 0) && X509_time_adj_ex(X509_getm_notAfter(c), kCaDays, 0, nullptr),
        "CA validity");
  AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issue needs this identifier on the CA, because the authority key identifier of a server
  // certificate is taken from it.
  AddExtension(c, c, NID_subject_key_identifier, "hash");
  Sign(c, key);
  return ca;
}

// A server certificate for `host` (an IP address; 127.0.0.1 also names
// localhost), issued by `ca`, valid between the two times (YYMMDDHHMMSSZ).
CertificateHandle Issue(EVP_PKEY* serverKey, X509* ca, EVP_PKEY* caKey, const std::string& host, const char* start,
                        const char* end) {
  CertificateHandle certificate = NewCertificate(serverKey, "/CN=" + host, kServerSerial, ca);
  X509* c = certificate.get();
  SetTime(X509_getm_notBefore(c), start);
  SetTime(X509_getm_notAfter(c), end);
  AddExtension(c, ca, NID_basic_constraints, "CA:FALSE");
  AddExtension(c, ca, NID_ext_key_usage, "serverAuth");
  AddExtension(c, ca, NID_subject_alt_name, "IP:" + host + (host == "127.0.0.1" ? ",DNS:localhost" : ""));
  AddExtension(c, ca, NID_subject_key_identifier, "hash");
  AddExtension(c, ca, NID_authority_key_identifier, "keyid:always");
  // The issuer's key signs, not the server's own, and it must belong to `ca` or the chain will not
  // verify.
  Sign(c, caKey);
  return certificate;
}

std::string CertificatePem(X509* certificate) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM of a certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied out before the
  // handle frees it.
  return std::string(data, static_cast<size_t>(size));
}

std::string KeyPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  // A null cipher and no passphrase write the key unencrypted, so a server can load it without a
  // prompt.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM of a key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

const TestCertificates& TestCertificates::Instance() {
  // Built on the first call and shared afterwards, so keys are generated once per process. C++
  // makes this initialization thread-safe. If the constructor throws, the next call tries again.
  static const TestCertificates instance;
  return instance;
}

TestCertificates::TestCertificates() {
  const KeyHandle caKey = NewKey();
  const KeyHandle otherCaKey = NewKey();
  const KeyHandle serverKey = NewKey();
  const CertificateHandle ca = NewCa(caKey.get(), "Morvane Test CA");
  const CertificateHandle otherCa = NewCa(otherCaKey.get(), "Unknown Test CA");
  mCaPem = CertificatePem(ca.get());
  // Only the first CA is written out. A client trusting just this file has no issuer for a
  // certificate signed by the other CA.
  mTempFolder.WriteFile("ca.pem", mCaPem);
  mServerKeyFile = mTempFolder.WriteFile("server.key", KeyPem(serverKey.get()));

  // One key for every server certificate; only names, dates and issuers differ.
  const auto write = [&](const std::string& name, X509* issuer, EVP_PKEY* issuerKey, const std::string& host,
                         const char* start, const char* end) {
    const CertificateHandle certificate = Issue(serverKey.get(), issuer, issuerKey, host, start, end);
    return mTempFolder.WriteFile(name + ".pem", CertificatePem(certificate.get()));
  };
  // Two-digit years below 50 mean 20YY, so this runs from 1 January 2020 to 31 December 2049.
  mValidFile = write("valid", ca.get(), caKey.get(), "127.0.0.1", "200101000000Z", "491231000000Z");
  // The period ended on 31 January 2020; issuer and host match the valid certificate, leaving the
  // date as the reason to reject it.
  mExpiredFile = write("expired", ca.get(), caKey.get(), "127.0.0.1", "200101000000Z", "200131000000Z");
  mUnknownCaFile = write("unknownca", otherCa.get(), otherCaKey.get(), "127.0.0.1", "200101000000Z", "491231000000Z");
  mWrongHostFile = write("wronghost", ca.get(), caKey.get(), "127.0.0.2", "200101000000Z", "491231000000Z");
}

}  // namespace Morvane::Test
