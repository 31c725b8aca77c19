#include "TestCertificates.h"

#include <fstream>
#include <memory>
#include <sstream>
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

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Arguments MakeCa(const std::string& folder, const std::string& name, const std::string& commonName) {
  return {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          folder + "/" + name + ".key", "-out", folder + "/" + name + ".pem", "-days", "3650", "-subj",
          "/O=Morvane Test/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"};
}

// Signs `csr` with the CA `caName` into `name`.pem for `host` (an IP address),
// valid between the two dates (YYMMDDHHMMSSZ). Each issue has its own
// database, so several may run at once.
Arguments Issue(const std::string& folder, const std::string& caName, const std::string& csr,
                const std::string& name, const std::string& host, const std::string& start,
                const std::string& end) {
  const std::string base = folder + "/" + name;
  WriteText(base + ".index", "");
  WriteText(base + ".serial", "1000\n");
  WriteText(base + ".cnf",
            "[ca]\ndefault_ca = test\n"
            "[test]\n"
            "database = " + base + ".index\n"
            "new_certs_dir = " + folder + "\n"
            "serial = " + base + ".serial\n"
            "default_md = sha256\n"
            "policy = anything\n"
            "unique_subject = no\n"
            "[anything]\ncommonName = supplied\n"
            "[server]\n"
            "basicConstraints = CA:FALSE\n"
            "extendedKeyUsage = serverAuth\n"
            "subjectAltName = IP:" + host + (host == "127.0.0.1" ? ",DNS:localhost" : "") + "\n");
  return {"ca", "-batch", "-config", base + ".cnf", "-extensions", "server", "-cert", folder + "/" + caName + ".pem",
          "-keyfile", folder + "/" + caName + ".key", "-in", csr, "-out", base + ".pem", "-subj", "/CN=" + host,
          "-startdate", start, "-enddate", end, "-notext"};
}

}  // namespace

const TestCertificates& TestCertificates::Instance() {
  static const TestCertificates instance;
  return instance;
}

TestCertificates::TestCertificates() {
  mFolder = mTempFolder.Path().string();
  mCaFile = mFolder + "/ca.pem";
  mServerKeyFile = mFolder + "/server.key";
  const std::string csr = mFolder + "/server.csr";
  Openssl({MakeCa(mFolder, "ca", "Morvane Test CA"), MakeCa(mFolder, "otherca", "Unknown Test CA"),
           {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            mServerKeyFile, "-out", csr, "-subj", "/CN=127.0.0.1"}});
  mCaPem = ReadText(mCaFile);

  // One key for every server certificate; only names, dates and issuers differ.
  Openssl({Issue(mFolder, "ca", csr, "valid", "127.0.0.1", "200101000000Z", "491231000000Z"),
           Issue(mFolder, "ca", csr, "expired", "127.0.0.1", "200101000000Z", "200131000000Z"),
           Issue(mFolder, "otherca", csr, "unknownca", "127.0.0.1", "200101000000Z", "491231000000Z"),
           Issue(mFolder, "ca", csr, "wronghost", "127.0.0.2", "200101000000Z", "491231000000Z")});
  mValidFile = mFolder + "/valid.pem";
  mExpiredFile = mFolder + "/expired.pem";
  mUnknownCaFile = mFolder + "/unknownca.pem";
  mWrongHostFile = mFolder + "/wronghost.pem";
}

}  // namespace Morvane::Test
