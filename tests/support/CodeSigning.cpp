/*
 * Makes signed test programs with the openssl and osslsigncode command line tools. The constructor
 * creates two publisher certificates, one for timestamps and an unsigned image, all in one folder;
 * the other methods derive their files from these. Every tool call goes through Run, which turns a
 * failure into an exception, so a method that returns has had each of its steps succeed.
 */
#include "CodeSigning.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "PeImageWriter.h"
#include "RunningProgram.h"

namespace Morvane::Test {

namespace {

std::string Run(const char* program, const std::vector<std::string>& arguments) {
  const ProgramRun run = RunProgram(program, arguments, {});
  // The exception carries both streams of the tool, errors first, since a failed test would
  // otherwise show only an exit code.
  if (run.mExitCode != 0)
    throw std::runtime_error(std::string(program) + " failed (" + std::to_string(run.mExitCode) + "): " + run.mErrors +
                             run.mOutput);
  return run.mOutput;
}

void MakeCertificate(const TempFolder& folder, const std::string& name, const std::string& subject, int days,
                     const std::string& usage) {
  // With -x509 the certificate is self-signed, and -nodes leaves the key unencrypted, so signing
  // needs no password.
  Run(OPENSSL_PROGRAM, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / (name + ".key"), "-out",
                        folder / (name + ".crt"), "-days", std::to_string(days), "-subj", "/CN=" + subject, "-addext",
                        "extendedKeyUsage=critical," + usage});
}

}  // namespace

std::string CodeSigning::RunOpenSsl(const std::vector<std::string>& arguments) {
  return Run(OPENSSL_PROGRAM, arguments);
}

void CodeSigning::RunOsslsigncode(const std::vector<std::string>& arguments) { Run(OSSLSIGNCODE_PROGRAM, arguments); }

CodeSigning::CodeSigning() {
  // CertificateFile and KeyFile build their paths from Name(signer), so the stems given here must
  // match those names.
  MakeCertificate(mFolder, "pinned", "Pinned Publisher", 30, "codeSigning");
  MakeCertificate(mFolder, "other", "Other Publisher", 30, "codeSigning");
  MakeCertificate(mFolder, "tsa", "Test Timestamps", 3650, "timeStamping");
  mUnsigned = mFolder.WriteFile("unsigned.exe", BuildPeImage(PeImageOptions{}).mBytes);
}

std::string CodeSigning::CertificateFile(Signer signer) const { return mFolder / (std::string(Name(signer)) + ".crt"); }

std::string CodeSigning::KeyFile(Signer signer) const { return mFolder / (std::string(Name(signer)) + ".key"); }

// Hashes the DER form of the public key alone, not the certificate: a new certificate for the same
// key keeps its pin.
std::string CodeSigning::Pin(Signer signer) const {
  const std::string name = Name(signer);
  RunOpenSsl({"x509", "-in", CertificateFile(signer), "-pubkey", "-noout", "-out", mFolder / (name + ".pub")});
  RunOpenSsl(
      {"pkey", "-pubin", "-in", mFolder / (name + ".pub"), "-outform", "DER", "-out", mFolder / (name + ".pub.der")});
  // "HEX *FILE" with -r.
  const std::string line = RunOpenSsl({"dgst", "-sha256", "-r", mFolder / (name + ".pub.der")});
  // Keeps the part before the first space, so "ab12 *key.der" gives "ab12".
  return line.substr(0, line.find(' '));
}

std::string CodeSigning::CertificateDer(Signer signer) const {
  const std::string der = mFolder / (std::string(Name(signer)) + ".der");
  RunOpenSsl({"x509", "-in", CertificateFile(signer), "-outform", "DER", "-out", der});
  return TempFolder::ReadFile(der);
}

// `input` must not be the file that `name` stands for, because the output is removed before the
// tool reads its input.
std::string CodeSigning::Sign(const std::string& name, Signer signer, const std::vector<std::string>& extra,
                              const std::string& input) const {
  std::vector<std::string> arguments{"sign", "-certs", CertificateFile(signer), "-key", KeyFile(signer)};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  const std::string output = mFolder / name;
  // osslsigncode refuses to overwrite.
  std::remove(output.c_str());
  // An empty `input` stands for the unsigned image made by the constructor.
  arguments.insert(arguments.end(), {"-in", input.empty() ? mUnsigned : input, "-out", output});
  RunOsslsigncode(arguments);
  return output;
}

std::string CodeSigning::SignTimestamped(const std::string& name, Signer signer, int64_t time) const {
  return Sign(name, signer,
              {"-TSA-certs", mFolder / "tsa.crt", "-TSA-key", mFolder / "tsa.key", "-TSA-time", std::to_string(time)});
}

// With -nest the signature is added to those already in `input` instead of replacing them.
std::string CodeSigning::Nest(const std::string& name, Signer signer, const std::string& input) const {
  return Sign(name, signer, {"-nest"}, input);
}

std::string CodeSigning::WithChangedByte(const std::string& name, const std::string& input, size_t offset) const {
  std::string bytes = TempFolder::ReadFile(input);
  if (offset >= bytes.size()) throw std::runtime_error("no byte at that offset");
  // Flipping the lowest bit guarantees a different byte, such as 0x41 becoming 0x40, while the
  // file keeps its length and all other offsets.
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
  return mFolder.WriteFile(name, bytes);
}

}  // namespace Morvane::Test
