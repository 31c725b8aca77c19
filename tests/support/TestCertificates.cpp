#include "TestCertificates.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include "TempFolder.h"

namespace Morvane::Test {

namespace {

using Arguments = std::vector<std::string>;

// Runs the openssl commands side by side (they are independent) and waits
// for all; throws with the error output of the first that failed.
void Openssl(const std::vector<Arguments>& commands) {
  struct Run {
    Poco::Pipe mErrors;
    std::unique_ptr<Poco::ProcessHandle> mProcess;
  };
  std::vector<Run> runs(commands.size());
  for (size_t i = 0; i < commands.size(); ++i)
    runs[i].mProcess = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch("openssl", commands[i], nullptr, nullptr, &runs[i].mErrors));
  std::string failure;
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string errors;
    Poco::PipeInputStream errorStream(runs[i].mErrors);
    Poco::StreamCopier::copyToString(errorStream, errors);
    if (runs[i].mProcess->wait() != 0 && failure.empty()) {
      failure = "openssl";
      for (const auto& argument : commands[i]) failure += " " + argument;
      failure += " failed: " + errors;
    }
  }
  if (!failure.empty()) throw std::runtime_error(failure);
}

Arguments MakeCa(const TempFolder& folder, const std::string& name, const std::string& commonName) {
  return {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          folder / (name + ".key"), "-out", folder / (name + ".pem"), "-days", "3650", "-subj",
          "/O=Morvane Test/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"};
}

// Signs `csr` with the CA `caName` into `name`.pem for `host` (an IP address),
// valid between the two dates (YYMMDDHHMMSSZ). Each issue has its own
// database, so several may run at once.
Arguments Issue(const TempFolder& folder, const std::string& caName, const std::string& csr,
                const std::string& name, const std::string& host, const std::string& start,
                const std::string& end) {
  const std::string database = folder.WriteFile(name + ".index", "");
  const std::string serial = folder.WriteFile(name + ".serial", "1000\n");
  const std::string config = folder.WriteFile(
      name + ".cnf",
      "[ca]\ndefault_ca = test\n"
      "[test]\n"
      "database = " + database + "\n"
      "new_certs_dir = " + folder.Path().string() + "\n"
      "serial = " + serial + "\n"
      "default_md = sha256\n"
      "policy = anything\n"
      "unique_subject = no\n"
      "[anything]\ncommonName = supplied\n"
      "[server]\n"
      "basicConstraints = CA:FALSE\n"
      "extendedKeyUsage = serverAuth\n"
      "subjectAltName = IP:" + host + (host == "127.0.0.1" ? ",DNS:localhost" : "") + "\n");
  return {"ca", "-batch", "-config", config, "-extensions", "server", "-cert", folder / (caName + ".pem"),
          "-keyfile", folder / (caName + ".key"), "-in", csr, "-out", folder / (name + ".pem"), "-subj", "/CN=" + host,
          "-startdate", start, "-enddate", end, "-notext"};
}

}  // namespace

const TestCertificates& TestCertificates::Instance() {
  static const TestCertificates instance;
  return instance;
}

TestCertificates::TestCertificates() {
  mServerKeyFile = mTempFolder / "server.key";
  const std::string csr = mTempFolder / "server.csr";
  Openssl({MakeCa(mTempFolder, "ca", "Morvane Test CA"), MakeCa(mTempFolder, "otherca", "Unknown Test CA"),
           {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            mServerKeyFile, "-out", csr, "-subj", "/CN=127.0.0.1"}});
  mCaPem = TempFolder::ReadFile(mTempFolder / "ca.pem");

  // One key for every server certificate; only names, dates and issuers differ.
  Openssl({Issue(mTempFolder, "ca", csr, "valid", "127.0.0.1", "200101000000Z", "491231000000Z"),
           Issue(mTempFolder, "ca", csr, "expired", "127.0.0.1", "200101000000Z", "200131000000Z"),
           Issue(mTempFolder, "otherca", csr, "unknownca", "127.0.0.1", "200101000000Z", "491231000000Z"),
           Issue(mTempFolder, "ca", csr, "wronghost", "127.0.0.2", "200101000000Z", "491231000000Z")});
  mValidFile = mTempFolder / "valid.pem";
  mExpiredFile = mTempFolder / "expired.pem";
  mUnknownCaFile = mTempFolder / "unknownca.pem";
  mWrongHostFile = mTempFolder / "wronghost.pem";
}

}  // namespace Morvane::Test
