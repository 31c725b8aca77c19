// A throw-away PKI made in-process with OpenSSL, kept in a temporary folder:
// a test CA, server certificates issued by it (valid, expired, for another
// host) and a server certificate from a CA nobody trusts. Every server
// certificate shares one key. Generated once per process, on first use.
#pragma once

#include <string>

#include "TempFolder.h"

namespace Morvane::Test {

// Thread rules: Instance() may be called from any thread; the files are
// read-only once it returns.
class TestCertificates {
 public:
  // The process's set, generated on first call. Throws std::runtime_error
  // when OpenSSL fails (its error queue is in the message).
  static const TestCertificates& Instance();

  // PEM text of the test CA's certificate (what a client must trust).
  const std::string& CaPem() const { return mCaPem; }
  // Path of the key every server certificate below shares.
  const std::string& ServerKeyFile() const { return mServerKeyFile; }
  // Certificate files, all for the key above. Valid: for 127.0.0.1 and localhost.
  const std::string& ValidCertificateFile() const { return mValidFile; }
  // Issued by the test CA, valid in January 2020 only.
  const std::string& ExpiredCertificateFile() const { return mExpiredFile; }
  // Issued by the test CA for 127.0.0.2 only.
  const std::string& WrongHostCertificateFile() const { return mWrongHostFile; }
  // For 127.0.0.1, issued by a CA that is not the test CA.
  const std::string& UnknownCaCertificateFile() const { return mUnknownCaFile; }

 private:
  TestCertificates();

  TempFolder mTempFolder;
  std::string mCaPem;
  std::string mServerKeyFile;
  std::string mValidFile;
  std::string mExpiredFile;
  std::string mWrongHostFile;
  std::string mUnknownCaFile;
};

}  // namespace Morvane::Test
