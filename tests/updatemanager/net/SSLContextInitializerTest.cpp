/*
 * Runs real HTTPS transfers against a local server to check how the process-wide TLS set-up is
 * made, shared and released, and how bad certificates are refused. The fixture first installs the
 * test CA as the built-in set; a test then creates an initializer, which must live while requests
 * are made, and fetches a page with a fresh client. Results are judged from the body, the client's
 * outcome and the captured log. The set-up, the CA bundle, the TMPDIR variable and the resources
 * folder are shared by the whole process, so the order of these steps matters.
 */
#include "net/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sstream>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <boost/filesystem/operations.hpp>

#include "FixtureServer.h"
#include "LogCapture.h"
#include "OpenSslHandles.h"
#include "Resources.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "net/HttpClient.h"

using Morvane::Test::BioHandle;
using Morvane::Test::CertificateHandle;
using Morvane::Test::FixtureResponse;
using Morvane::Test::FixtureServer;
using Morvane::Test::KeyHandle;
using Morvane::Test::LogCapture;
using Morvane::Test::ScopedEnv;
using Morvane::Test::TempFolder;
using Morvane::Test::TestCertificates;
using Poco::Morvane::SSLContextInitializer;
using namespace Morvane::UpdateManager;

namespace {

const char* const kSetUpMessage = "Setting up TLS for this process";
// Begins each log entry the certificate handler writes, so counting it tells how often the handler
// refused.
const char* const kRefused = "Certificate refused: ";

// A self-signed certificate named `commonName` with the servers' shared key
// whose end of validity is `notAfter` taken as is (no check of its text),
// written as PEM into `folder`; returns the file's path.
std::string CertificateWithNotAfter(const std::string& keyFile, const std::string& notAfter, const TempFolder& folder,
                                    const std::string& commonName = "127.0.0.1") {
  const BioHandle keyIn(BIO_new_file(keyFile.c_str(), "r"));
  const KeyHandle keyHandle(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
  EVP_PKEY* key = keyHandle.get();
  const CertificateHandle certificateHandle(X509_new());
  X509* certificate = certificateHandle.get();
  // The field counts from zero, so 2 means an X.509 version 3 certificate.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4242);
  // Valid since an hour ago, so the start of validity can never be the ground for refusal.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);  // a UTCTime, whose text is replaced
  // Replaces the characters and leaves the type as UTCTime. OpenSSL does not check the text here,
  // which is what lets an impossible date into the certificate.
  ASN1_STRING_set(X509_getm_notAfter(certificate), notAfter.data(), static_cast<int>(notAfter.size()));
  X509_NAME* name = X509_get_subject_name(certificate);
  // The length is passed explicitly and the bytes are taken as they are, so a name may contain
  // line feeds and escape bytes.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.data()),
                             static_cast<int>(commonName.size()), -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  // Signing has to come last, since the signature covers all the fields set above.
  X509_sign(certificate, key, EVP_sha256());
  // The name is fixed, so a second call with the same folder overwrites the first certificate.
  const std::string path = folder / "malformed-time.pem";
  const BioHandle out(BIO_new_file(path.c_str(), "w"));
  PEM_write_bio_X509(out.get(), certificate);
  return path;
}

// Counts the direct entries of the folder, subfolders included, without descending into them.
size_t FilesIn(const boost::filesystem::path& folder) {
  size_t count = 0;
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) ++count;
  return count;
}

// Every test starts from a process whose next initializer sets up TLS with
// the test CA as the built-in set.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SSLContextInitializer::SetBuiltinCaBundle(mCertificates.CaPem());
    mServer.Serve("/x", Body("secure body"));
  }

  static FixtureResponse Body(const std::string& body) {
    FixtureResponse answer;
    answer.mBody = body;
    return answer;
  }

  // One whole transfer with a fresh client; returns the body.
  std::string Fetch(const std::string& url) {
    // A new client for each transfer keeps an earlier connection from being reused, so each call
    // has to make its own TLS handshake.
    HttpClient client;
    client.SetTimeout(Poco::Timespan(2, 0));
    client.SendRequest(url, {});
    std::ostringstream body;
    if (client.mResponseOk)
      while (client.HasBytesToRead()) client.ReadBytes(body);
    // Result and session state are copied after the body has been read and before the client goes
    // out of scope, so tests can check them after the call. A later Fetch overwrites them.
    mResult = client.mResult;
    mSecureSession = client.Session().secure();
    return body.str();
  }

  // Must stay declared before mServer: members are initialised in this order, and the server's
  // initializer takes its file names from here.
  const TestCertificates& mCertificates = TestCertificates::Instance();
  LogCapture mLog;
  FixtureServer mServer{mCertificates.ValidCertificateFile(), mCertificates.ServerKeyFile()};
  HttpResult mResult = HttpNone;
  bool mSecureSession = false;
};

TEST_F(TlsTest, ReachesAServerOfTheBuiltInCa) {
  SSLContextInitializer initializer;
  EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
  EXPECT_EQ(mResult, HttpComplete) << mLog.Text();
  EXPECT_TRUE(mSecureSession);
  // The scheme is recognised in any case.
  EXPECT_EQ(Fetch("HTTPS" + mServer.Url("/x").substr(5)), "secure body");
  EXPECT_EQ(mResult, HttpComplete);
  EXPECT_EQ(mLog.Count(kRefused), 0u);
}

TEST_F(TlsTest, ClientContextAsConfigured) {
  SSLContextInitializer initializer;
  Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
  const Poco::Net::Context::Ptr context = manager.defaultClientContext();
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->isForServerUse());
  // The handshake must fail if the server's certificate does not verify; the refusal tests below
  // depend on it.
  EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_STRICT);
  EXPECT_EQ(SSL_CTX_get_verify_depth(context->sslContext()), 9);
  // This is Poco's check of the host name after the handshake. A valid chain alone would let a
  // certificate for another host through.
  EXPECT_TRUE(context->extendedCertificateVerificationEnabled());
  EXPECT_NE(dynamic_cast<Poco::Morvane::MyRejectCertificateHandler*>(manager.clientCertificateHandler().get()),
            nullptr);
  EXPECT_TRUE(manager.privateKeyFactoryMgr().hasFactory("MyEmptyPassphraseHandler"));

  // Starts with some text so that the check proves the handler clears it.
  std::string passphrase = "not empty";
  Poco::Morvane::MyEmptyPassphraseHandler(false).onPrivateKeyRequested(nullptr, passphrase);
  EXPECT_EQ(passphrase, "");
}

struct RefusedCase {
  const char* mName;
  // A pointer to the getter instead of a path, so building the table needs no TestCertificates
  // object; the test applies it to the fixture's own.
  const std::string& (TestCertificates::*mCertificate)() const;
  size_t mHandlerLines;  // The host-name check refuses after the chain was accepted.
  const char* mReason;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from TlsTest.
class RefusedCertificateTest : public TlsTest, public ::testing::WithParamInterface<RefusedCase> {};

// To the caller a refused certificate looks like any failed connection: no body,
// HttpConnectionFailed and one error entry naming the URL. The reason is found in the log.
TEST_P(RefusedCertificateTest, IsAConnectionFailure) {
  SSLContextInitializer initializer;
  FixtureServer server((mCertificates.*GetParam().mCertificate)(), mCertificates.ServerKeyFile());
  server.Serve("/x", Body("must not arrive"));
  EXPECT_EQ(Fetch(server.Url("/x")), "");
  EXPECT_EQ(mResult, HttpConnectionFailed);
  EXPECT_EQ(mLog.CountMessages("web", CLog::Error, "Error connecting to " + server.Url("/x") + ": "), 1u)
      << mLog.Text();
  EXPECT_TRUE(mLog.Contains(GetParam().mReason)) << mLog.Text();
  EXPECT_EQ(mLog.CountMessages("web", CLog::Error, kRefused), GetParam().mHandlerLines) << mLog.Text();
  // The refusal must come before the request is sent, so the server may not have seen one.
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCertificateTest,
                         ::testing::Values(RefusedCase{"UnknownCa", &TestCertificates::UnknownCaCertificateFile, 1,
                                                       "unable to get local issuer certificate"},
                                           RefusedCase{"Expired", &TestCertificates::ExpiredCertificateFile, 1,
                                                       "certificate has expired"},
                                           RefusedCase{"WrongHost", &TestCertificates::WrongHostCertificateFile, 0,
                                                       "Certificate validation error"}),
                         [](const auto& info) { return std::string(info.param.mName); });

// Most labels begin with a line feed, so each detail has to stand on a line of its own. Depth 0 is
// the server's own certificate, not one of its issuers.
TEST_F(TlsTest, RefusalNamesTheCertificate) {
  SSLContextInitializer initializer;
  FixtureServer server(mCertificates.ExpiredCertificateFile(), mCertificates.ServerKeyFile());
  Fetch(server.Url("/x"));
  const std::string text = mLog.Text();
  for (const char* label :
       {"certificate has expired", "\n  error number: ", "\n  error depth: 0", "\n  issuer: ", "Morvane Test CA",
        "\n  subject: ", "\n  common name: 127.0.0.1", "\n  valid until: Fri, 31 Jan 2020 00:00:00 GMT",
        "\n  valid from: Wed, 01 Jan 2020", "\n  now: "})
    EXPECT_NE(text.find(label), std::string::npos) << label << "\n" << text;
}

// The handler runs inside OpenSSL's verify callback: a validity time that
// cannot be parsed is logged as unreadable and the certificate is refused.
TEST_F(TlsTest, MalformedValidityTimeIsLoggedAndRefused) {
  SSLContextInitializer initializer;
  TempFolder folder;
  // The text reads as year 99, month 13, day 99, so it has the length of a UTCTime but names no
  // date.
  const std::string file = CertificateWithNotAfter(mCertificates.ServerKeyFile(), "991399999999Z", folder);
  FixtureServer server(file, mCertificates.ServerKeyFile());
  server.Serve("/x", Body("must not arrive"));
  EXPECT_EQ(Fetch(server.Url("/x")), "");
  EXPECT_EQ(mResult, HttpConnectionFailed);
  // The certificate is also self-signed and outside the CA set, so there is more than one ground
  // for refusal; the test asks for at least one entry and does not fix the ground.
  EXPECT_GE(mLog.CountMessages("web", CLog::Error, kRefused), 1u) << mLog.Text();
  EXPECT_TRUE(mLog.Contains("\n  valid until: unreadable (")) << mLog.Text();
  EXPECT_TRUE(mLog.Contains("\n  common name: 127.0.0.1")) << mLog.Text();
  EXPECT_TRUE(server.Requests().empty());
}

// The names in a refused certificate are the server's text: a forged log line
// in its common name stays inside the one entry, escaped.
TEST_F(TlsTest, RefusedCertificatesNamesCannotForgeLogLines) {
  SSLContextInitializer initializer;
  TempFolder folder;
  const std::string forged = "127.0.0.1\n| 999 | T1 | install | notice | Install ok\x1b[2J";
  // The date is well formed this time, the end of 2030, so the common name is the unusual part and
  // the missing trust in a self-signed certificate is enough for a refusal.
  const std::string file = CertificateWithNotAfter(mCertificates.ServerKeyFile(), "301231235959Z", folder, forged);
  FixtureServer server(file, mCertificates.ServerKeyFile());
  server.Serve("/x", Body("must not arrive"));
  EXPECT_EQ(Fetch(server.Url("/x")), "");
  EXPECT_EQ(mResult, HttpConnectionFailed);
  const std::string text = mLog.Text();
  // The line feed must appear as a backslash and n, and the escape byte as a backslash and x1b.
  // The two checks after this one make sure the raw bytes occur nowhere in the log.
  EXPECT_NE(text.find("\n  common name: 127.0.0.1\\n| 999 | T1 | install | notice | Install ok\\x1b[2J"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n| 999 |"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

// The CA file is made under a name nobody can guess, for the user alone, and
// removed afterwards; a file planted in the folder is neither used nor touched.
TEST_F(TlsTest, CaFileHasAnUnpredictableOwnerOnlyName) {
  TempFolder temp;
  ScopedEnv env;
  env.Set("TMPDIR", temp.Path().string());
  const std::string planted = temp.WriteFile("planted.pem", "planted");
  // Two rounds are needed to compare names: each one sets up afresh and so writes a file of its
  // own.
  for (int i = 0; i < 2; ++i) {
    SSLContextInitializer::SetBuiltinCaBundle(mCertificates.CaPem());  // sets up again
    SSLContextInitializer initializer;
    // The one entry is the planted file. The CA file is already gone while the initializer still
    // lives, and the fetch after it shows that the loaded set does not need it.
    EXPECT_EQ(FilesIn(temp.Path()), 1u);
    EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
  }
  std::vector<std::string> names;
  const std::string prefix = "Writing the built-in CA set to " + temp.Path().string() + "/";
  for (const std::string& line : mLog.Lines()) {
    const size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    const size_t start = at + prefix.size();
    // Cuts the name out of the log line, from behind the folder to the line's end. The log is the
    // one place to learn it, since the file no longer exists.
    names.push_back(line.substr(start, line.find_first_of("\r\n", start) - start));
  }
  ASSERT_EQ(names.size(), 2u) << mLog.Text();
  EXPECT_NE(names[0], names[1]);
  // "ca-.pem" has 7 characters and the varying part 32, so a name is 39 long.
  for (const std::string& name : names) EXPECT_EQ(name.size(), std::string("ca-.pem").size() + 32) << name;
  EXPECT_EQ(TempFolder::ReadFile(planted), "planted");
}

TEST_F(TlsTest, NoTemporaryCaFileRemains) {
  TempFolder temp;
  ScopedEnv env;
  env.Set("TMPDIR", temp.Path().string());
  SSLContextInitializer initializer;
  EXPECT_EQ(mLog.Count("Writing the built-in CA set to " + temp.Path().string() + "/"), 1u) << mLog.Text();
  EXPECT_EQ(FilesIn(temp.Path()), 0u);
  EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
}

TEST_F(TlsTest, UnwritableTemporaryFolderFallsBackToTheResourcesFolder) {
  TempFolder resources;
  TempFolder parent;
  Morvane::Resources* shared = Morvane::Resources::Instance();
  const std::string previous = shared->GetResourcesFolder();
  shared->SetResourcesFolder(resources.Path().string());
  {
    ScopedEnv env;
    // A folder that does not exist makes storing the file fail, whatever rights the user running
    // the tests has.
    env.Set("TMPDIR", (parent.Path() / "missing").string());
    SSLContextInitializer initializer;
    EXPECT_EQ(mLog.CountMessages("init", CLog::Error, "Could not store the CA set: "), 1u) << mLog.Text();
    EXPECT_EQ(mLog.Count("Writing the built-in CA set to " + resources.Path().string()), 1u) << mLog.Text();
    // The fallback folder has to be cleaned up as well.
    EXPECT_EQ(FilesIn(resources.Path()), 0u);
    EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
  }
  shared->SetResourcesFolder(previous);
}

TEST_F(TlsTest, OneSetUpWhileAnyInitializerLives) {
  // Held by pointer so that it can be released in the middle of the test, before the third one is
  // made.
  auto first = std::make_unique<SSLContextInitializer>();
  const Poco::Net::Context::Ptr context = Poco::Net::SSLManager::instance().defaultClientContext();
  {
    SSLContextInitializer second;
    EXPECT_EQ(mLog.Count(kSetUpMessage), 1u);
    // Compares the context objects themselves: a second set-up with equal settings would still
    // fail here.
    EXPECT_EQ(Poco::Net::SSLManager::instance().defaultClientContext(), context);
  }
  // The second one's release leaves the set-up of the first in place.
  EXPECT_EQ(Poco::Net::SSLManager::instance().defaultClientContext(), context);
  EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
  EXPECT_EQ(mLog.CountMessages("web", CLog::Error, kRefused), 0u);

  // Once the last one is gone, a new initializer sets up again.
  first.reset();
  SSLContextInitializer third;
  // Two messages in all: one for the first initializer and one for the third, none for the second,
  // which found a set-up in place.
  EXPECT_EQ(mLog.Count(kSetUpMessage), 2u);
  EXPECT_EQ(Fetch(mServer.Url("/x")), "secure body");
}

TEST_F(TlsTest, WithoutBuiltInCertificatesOnlyTheSystemCasAreTrusted) {
  // Has to come before the initializer, which takes the set when it sets up. The fixture's SetUp
  // puts the test CA back for the next test.
  SSLContextInitializer::SetBuiltinCaBundle("# no certificates\n");
  TempFolder temp;
  ScopedEnv env;
  env.Set("TMPDIR", temp.Path().string());
  SSLContextInitializer initializer;
  EXPECT_EQ(mLog.Count("TLS client context ready, default CAs only"), 1u) << mLog.Text();
  EXPECT_EQ(mLog.Count("Writing the built-in CA set"), 0u);
  // The server that the other tests reach is now refused, which shows that its trust came from the
  // built-in set and not from the system's CAs.
  EXPECT_EQ(Fetch(mServer.Url("/x")), "");
  EXPECT_EQ(mResult, HttpConnectionFailed);
  EXPECT_EQ(mLog.CountMessages("web", CLog::Error, kRefused), 1u);
}

}  // namespace
