#include "net/SSLContextInitializer.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <Poco/Crypto/Crypto.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/RandomStream.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "CLog.h"
#include "LogText.h"
#include "Resources.h"
#include "platform/ExclusiveFile.h"
#include "platform/KnownFolders.h"
#include "platform/SystemCertificates.h"

namespace Poco::Morvane {

// Written by the build from the UPDATER_CA_BUNDLE file.
extern const unsigned char kEmbeddedCaBundle[];
extern const std::size_t kEmbeddedCaBundleSize;

namespace {

const char* const kInit = "init";
const char* const kWeb = "web";
const char* const kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
// Random bytes in the CA file's name: 128 bits cannot be guessed.
const size_t kCaNameRandomBytes = 16;

std::mutex sSetUpMutex;                // Guards the set-up, the count and the replacement set.
int sLiveInitializers = 0;             // Initializers that currently exist.
std::optional<std::string> sCaBundle;  // Replaces the embedded set when present.

// The built-in CA set as PEM text: the bundle embedded at build time, unless
// SetBuiltinCaBundle replaced it. Called under sSetUpMutex.
std::string BuiltinCaBundle() {
  if (sCaBundle) return *sCaBundle;
  return std::string(reinterpret_cast<const char*>(kEmbeddedCaBundle), kEmbeddedCaBundleSize);
}

std::string ErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Poco::Exception& poco) {
    return poco.displayText();
  } catch (const std::exception& standard) {
    return standard.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Folders tried in turn for the temporary CA file; "" is the system's one.
std::vector<std::string> CandidateFolders() {
  std::vector<std::string> folders{std::string()};
  folders.push_back(::Morvane::Resources::Instance()->GetResourcesFolder());
  std::string profile;
  if (::Morvane::GetKnownFolderPath(::Morvane::KnownFolder::Profile, profile)) folders.push_back(profile);
  return folders;
}

bool HasCertificates(const std::string& pem) { return pem.find("-----BEGIN") != std::string::npos; }

// Adds the roots that the operating system trusts (on Windows its "ROOT"
// store, where companies put the roots of their TLS-inspecting proxies) to
// the context's own store. A certificate that cannot be read is skipped.
void AddSystemRoots(Poco::Net::Context& context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context.sslContext());
  int added = 0;
  for (const std::string& der : ::Morvane::Platform::GetSystemRootCertificates()) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    if (!certificate) continue;
    // A root already present from another source is no error.
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  ERR_clear_error();
  if (added > 0) CLog::Instance()->Log(kInit, CLog::Debug, "Added ", added, " certificates of the system's root store");
}

Poco::Net::Context::Ptr CreateClientContext(const std::string& caFile) {
  Poco::Net::Context::Params params;
  params.caLocation = caFile;
  // Poco's relaxed mode skips the host-name check for loopback peers; strict
  // mode checks every peer and, for a client, asks nothing more.
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.verificationDepth = 9;
  // Where the library's default CA locations are not the system's, they are
  // folders of the build machine: the built-in set and the system's store
  // are the trust there.
  params.loadDefaultCAs = ::Morvane::Platform::TlsLibraryDefaultsAreTheSystems();
  params.cipherList = kCipherList;
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
  AddSystemRoots(*context);
  return context;
}

// A name nobody can guess for the CA file in `folder` ("": the system's
// temporary folder), which others may write to as well.
std::string UnpredictableCaPath(const std::string& folder) {
  Poco::RandomInputStream random;
  unsigned char bytes[kCaNameRandomBytes];
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string name = "ca-";
  for (unsigned char byte : bytes) name += Poco::NumberFormatter::formatHex(byte, 2);
  Poco::Path path(folder.empty() ? Poco::Path::temp() : folder);
  path.makeDirectory();
  path.setFileName(name + ".pem");
  return path.toString();
}

// The CA file, created when constructed (only where nothing exists yet, for
// the user alone) and removed when destroyed.
class TemporaryCaFile {
 public:
  explicit TemporaryCaFile(const std::string& folder) : mPath(UnpredictableCaPath(folder)) {}
  ~TemporaryCaFile() {
    if (!mCreated) return;
    try {
      Poco::File(mPath).remove();
    } catch (const Poco::Exception& error) {
      CLog::Instance()->Log(kInit, CLog::Error, "Could not remove the CA file: ", error.displayText());
    }
  }
  TemporaryCaFile(const TemporaryCaFile&) = delete;
  TemporaryCaFile& operator=(const TemporaryCaFile&) = delete;

  // Throws when something is already at the path or it cannot be created.
  void Create() {
    std::string error;
    if (!::Morvane::Platform::CreateExclusiveFile(mPath, error))
      throw std::runtime_error("Cannot create the CA file " + mPath + ": " + error);
    mCreated = true;
  }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
  bool mCreated = false;
};

// Writes the CA set to a temporary file in `folder`, creates the context
// from it and installs it. The file is gone when this returns.
bool InstallContextVia(const std::string& folder, const std::string& pem,
                       const Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr& passphrase,
                       const Poco::Net::SSLManager::InvalidCertificateHandlerPtr& certificate) {
  CLog* log = CLog::Instance();
  TemporaryCaFile caFile(folder);
  log->Log(kInit, CLog::Debug, "Writing the built-in CA set to ", caFile.path());
  try {
    caFile.Create();
    // Poco's stream takes the UTF-8 path on every system.
    Poco::FileOutputStream out(caFile.path(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw std::runtime_error("Cannot open the CA file for writing: " + caFile.path());
    out << pem;
    if (pem.back() != '\n') out << '\n';
    out.close();
    if (!out) throw std::runtime_error("Cannot write the CA file: " + caFile.path());
  } catch (const std::exception& error) {
    log->Log(kInit, CLog::Error, "Could not store the CA set: ", error.what());
    return false;
  }
  try {
    Poco::Net::SSLManager::instance().initializeClient(passphrase, certificate, CreateClientContext(caFile.path()));
  } catch (...) {
    log->Log(kInit, CLog::Error, "Could not create the TLS client context: ", ErrorText(std::current_exception()));
    return false;
  }
  log->Log(kInit, CLog::Info, "TLS client context ready, CA set loaded from ", caFile.path());
  return true;
}

void SetUpClientContext() {
  CLog* log = CLog::Instance();
  log->Log(kInit, CLog::Debug, "Setting up TLS for this process");
  Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
  Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr passphrase(new MyEmptyPassphraseHandler(false));
  Poco::Net::SSLManager::InvalidCertificateHandlerPtr certificate(new MyRejectCertificateHandler(false));
  manager.initializeClient(passphrase, certificate, nullptr);
  manager.privateKeyFactoryMgr().setFactory(SSLContextInitializer::kFactoryName,
                                            new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());

  const std::string pem = BuiltinCaBundle();
  if (!HasCertificates(pem)) {
    // No file to load: the system's default CAs only.
    try {
      manager.initializeClient(passphrase, certificate, CreateClientContext(""));
      log->Log(kInit, CLog::Info, "TLS client context ready, default CAs only");
    } catch (...) {
      log->Log(kInit, CLog::Error, "Could not create the TLS client context: ", ErrorText(std::current_exception()));
    }
    return;
  }
  for (const std::string& folder : CandidateFolders()) {
    try {
      if (InstallContextVia(folder, pem, passphrase, certificate)) return;
    } catch (...) {
      // The temporary file's name or removal failed: try the next folder.
      log->Log(kInit, CLog::Error, "Could not use the folder for the CA file: ", ErrorText(std::current_exception()));
    }
  }
}

std::string FormatTime(const Poco::DateTime& time) {
  return Poco::DateTimeFormatter::format(time, "%w, %d %b %Y %H:%M:%S %Z");
}

// A validity bound of the certificate, formatted; the library parses the
// certificate's text and throws on a malformed time, which must not reach
// the TLS library's verify callback.
std::string ValidityText(const Poco::Crypto::X509Certificate& certificate,
                         Poco::DateTime (Poco::Crypto::X509Certificate::*bound)() const) {
  try {
    return FormatTime((certificate.*bound)());
  } catch (...) {
    return "unreadable (" + ErrorText(std::current_exception()) + ")";
  }
}

}  // namespace

const char* const SSLContextInitializer::kFactoryName = "MyEmptyPassphraseHandler";

MyEmptyPassphraseHandler::MyEmptyPassphraseHandler(bool onServerSide)
    : Poco::Net::PrivateKeyPassphraseHandler(onServerSide) {}

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& passphrase) { passphrase.clear(); }

MyRejectCertificateHandler::MyRejectCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide) {}

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& args) {
  // Called from the TLS library's C callback: refuse first, and let nothing throw.
  args.setIgnoreError(false);
  try {
    const Poco::DateTime now;
    const Poco::Crypto::X509Certificate& certificate = args.certificate();
    CLog::Instance()->Log(kWeb, CLog::Error, "Certificate refused: ", LogText(args.errorMessage()),
                          "\n  error number: ", args.errorNumber(), "\n  error depth: ", args.errorDepth(),
                          "\n  issuer: ", LogText(certificate.issuerName()),
                          "\n  subject: ", LogText(certificate.subjectName()),
                          "\n  common name: ", LogText(certificate.commonName()),
                          "\n  valid until: ", ValidityText(certificate, &Poco::Crypto::X509Certificate::expiresOn),
                          "\n  valid from: ", ValidityText(certificate, &Poco::Crypto::X509Certificate::validFrom),
                          "\n  now: ", FormatTime(now));
  } catch (...) {
    try {
      CLog::Instance()->Log(kWeb, CLog::Error,
                            "Certificate refused, its details unreadable: ", ErrorText(std::current_exception()));
    } catch (...) {
      // Nothing can be reported; the certificate stays refused.
    }
  }
}

void SSLContextInitializer::PrepareTlsLibrary() {
  if (::Morvane::Platform::TlsLibraryDefaultsAreTheSystems()) return;
  // The configuration is loaded once per process, by the first call that
  // asks for it: after this one, no call loads it (Poco's initialisation and
  // the first TLS context included).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

SSLContextInitializer::SSLContextInitializer() {
  PrepareTlsLibrary();
  Poco::Net::initializeSSL();
  std::lock_guard<std::mutex> lock(sSetUpMutex);
  ++sLiveInitializers;
  if (Poco::Net::SSLManager::instance().privateKeyFactoryMgr().hasFactory(kFactoryName)) return;
  try {
    SetUpClientContext();
  } catch (...) {
    CLog::Instance()->Log(kInit, CLog::Error, "TLS set-up failed: ", ErrorText(std::current_exception()));
  }
}

SSLContextInitializer::~SSLContextInitializer() {
  std::lock_guard<std::mutex> lock(sSetUpMutex);
  if (--sLiveInitializers > 0) {
    // Poco's uninitializeSSL would also shut the SSL manager down under the
    // feet of the initializers still alive: release only the library.
    Poco::Crypto::uninitializeCrypto();
    return;
  }
  Poco::Net::SSLManager::instance().privateKeyFactoryMgr().removeFactory(kFactoryName);
  Poco::Net::uninitializeSSL();
}

void SSLContextInitializer::SetBuiltinCaBundle(const std::string& pem) {
  std::lock_guard<std::mutex> lock(sSetUpMutex);
  sCaBundle = pem;
  Poco::Net::SSLManager::instance().privateKeyFactoryMgr().removeFactory(kFactoryName);
}

}  // namespace Poco::Morvane
