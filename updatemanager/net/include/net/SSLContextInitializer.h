// Process-wide TLS set-up: the default client context of Poco's SSL manager,
// trusting the built-in CA set and the system's default CAs, with handlers
// that refuse (and log) every certificate the verification rejects.
#pragma once

#include <string>

#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Poco::Morvane {

// Answers every private-key passphrase request with the empty string.
class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
 public:
  explicit MyEmptyPassphraseHandler(bool onServerSide = false);
  void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

// Logs each certificate that fails verification, with its validity and
// names, and leaves it refused. Runs on the thread doing the handshake,
// inside the TLS library's callback: never throws (a validity time it cannot
// read is logged as unreadable).
class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler {
 public:
  explicit MyRejectCertificateHandler(bool handleErrorsOnServerSide = false);
  void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& args) override;
};

// The first live initializer of the process installs the client context and
// the handlers; later ones only hold the TLS library. The set-up stays while
// any initializer lives; when the last one goes, the library is released and
// the next initializer sets up again. Never throws: failures are logged.
// Thread rules: construct and destroy on one thread before/after any request.
class SSLContextInitializer {
 public:
  SSLContextInitializer();
  virtual ~SSLContextInitializer();
  SSLContextInitializer(const SSLContextInitializer&) = delete;
  SSLContextInitializer& operator=(const SSLContextInitializer&) = delete;

  // Replaces the built-in CA set (PEM text) and forgets a set-up already
  // done, so the next initializer sets up again with this set. Lets tests
  // trust their own CA; call while no request runs.
  static void SetBuiltinCaBundle(const std::string& pem);

  // Starts the TLS library for this process before anything else does: where
  // its compiled-in paths are not the system's (Windows), with no
  // configuration file loaded, now or later, so that nothing found at those
  // paths (a configuration, providers, engines) reaches the process. Call it
  // first thing in main; every initializer calls it too.
  static void PrepareTlsLibrary();

  // Name under which the passphrase handler's factory marks the set-up as done.
  static const char* const kFactoryName;
};

}  // namespace Poco::Morvane
