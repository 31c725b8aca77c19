#include "TestCertificates.h"

#include <fstream>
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

void Openssl(const std::vector<std::string>& arguments) {
  Poco::Pipe output;
  Poco::Pipe errors;
  Poco::ProcessHandle process = Poco::Process::launch("openssl", arguments, nullptr, &output, &errors);
  std::string outText;
  std::string errText;
  Poco::PipeInputStream outStream(output);
  Poco::PipeInputStream errStream(errors);
  Poco::StreamCopier::copyToString(outStream, outText);
  Poco::StreamCopier::copyToString(errStream, errText);
  if (process.wait() != 0) {
    std::string command = "openssl";
    for (const auto& argument : arguments) command += " " + argument;
    throw std::runtime_error(command + " failed: " + errText);
  }
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Signs `csr` with the CA (`caName`.pem/.key) into `out`, valid between the
// two dates (YYMMDDHHMMSSZ), with the extensions of `extensions`.
void Issue(const std::string& folder, const std::string& caName, const std::string& csr, const std::string& out,
           const std::string& start, const std::string& end, const std::string& extensions) {
  const std::string database = folder + "/" + caName + ".index";
  WriteText(database, "");
  const std::string config = folder + "/" + caName + ".cnf";
  WriteText(config,
            "[ca]\ndefault_ca = test\n"
            "[test]\n"
            "database = " + database + "\n"
            "new_certs_dir = " + folder + "\n"
            "serial = " + folder + "/" + caName + ".serial\n"
            "default_md = sha256\n"
            "policy = anything\n"
            "unique_subject = no\n"
            "copy_extensions = none\n"
            "[anything]\ncommonName = supplied\n"
            "[server]\n" + extensions + "\n");
  std::ifstream serial(folder + "/" + caName + ".serial");
  if (!serial) WriteText(folder + "/" + caName + ".serial", "1000\n");
  Openssl({"ca", "-batch", "-config", config, "-extensions", "server", "-cert", folder + "/" + caName + ".pem",
           "-keyfile", folder + "/" + caName + ".key", "-in", csr, "-out", out, "-startdate", start, "-enddate", end,
           "-notext"});
}

void MakeCa(const std::string& folder, const std::string& name, const std::string& commonName) {
  Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           folder + "/" + name + ".key", "-out", folder + "/" + name + ".pem", "-days", "3650", "-subj",
           "/O=Morvane Test/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const TestCertificates& TestCertificates::Instance() {
  static const TestCertificates instance;
  return instance;
}

TestCertificates::TestCertificates() {
  mFolder = mTempFolder.Path().string();
  MakeCa(mFolder, "ca", "Morvane Test CA");
  MakeCa(mFolder, "otherca", "Unknown Test CA");
  mCaFile = mFolder + "/ca.pem";
  mCaPem = ReadText(mCaFile);

  mServerKeyFile = mFolder + "/server.key";
  const std::string csr = mFolder + "/server.csr";
  Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           mServerKeyFile, "-out", csr, "-subj", "/CN=127.0.0.1"});
  const std::string serverExtensions =
      "basicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n";
  mValidFile = mFolder + "/valid.pem";
  Issue(mFolder, "ca", csr, mValidFile, "200101000000Z", "491231000000Z",
        serverExtensions + "subjectAltName = IP:127.0.0.1,DNS:localhost\n");
  mExpiredFile = mFolder + "/expired.pem";
  Issue(mFolder, "ca", csr, mExpiredFile, "200101000000Z", "200131000000Z",
        serverExtensions + "subjectAltName = IP:127.0.0.1,DNS:localhost\n");
  mUnknownCaFile = mFolder + "/unknownca.pem";
  Issue(mFolder, "otherca", csr, mUnknownCaFile, "200101000000Z", "491231000000Z",
        serverExtensions + "subjectAltName = IP:127.0.0.1,DNS:localhost\n");

  // Same key, another name: only the host check can refuse it.
  const std::string otherCsr = mFolder + "/wronghost.csr";
  Openssl({"req", "-new", "-key", mServerKeyFile, "-out", otherCsr, "-subj", "/CN=127.0.0.2"});
  mWrongHostFile = mFolder + "/wronghost.pem";
  Issue(mFolder, "ca", otherCsr, mWrongHostFile, "200101000000Z", "491231000000Z",
        serverExtensions + "subjectAltName = IP:127.0.0.2\n");
}

}  // namespace Morvane::Test
