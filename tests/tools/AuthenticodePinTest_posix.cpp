// updater-publish --print-authenticode-pin: the pin to build the updater
// with, read from a program the publisher signed.
#include <gtest/gtest.h>

#include "CodeSigning.h"
#include "PeImageWriter.h"
#include "RunningProgram.h"

using Morvane::Test::CodeSigning;
using Morvane::Test::ProgramRun;
using Morvane::Test::RunProgram;
using Signer = CodeSigning::Signer;

namespace {

ProgramRun PrintPin(const std::string& file) {
  return RunProgram(UPDATER_PUBLISH_EXECUTABLE, {"--print-authenticode-pin", file}, {});
}

TEST(AuthenticodePinTest, PrintsThePinOfTheSignersKeyAsOpenSslComputesIt) {
  const CodeSigning signing;
  // Signed by the other key with the pinned one carried along and nested:
  // the outer signature's own signer is printed.
  const std::string carried =
      signing.Sign("carried.exe", Signer::Other, {"-ac", signing.CertificateFile(Signer::Pinned)});
  // In the second and third file the pinned key is present but did not make the outer signature. A
  // tool that took whichever certificate or signature it met could print the pinned key's pin
  // there, so both expect the other key's.
  for (const auto& [file, signer] :
       {std::pair{signing.Sign("pinned.exe", Signer::Pinned), Signer::Pinned}, std::pair{carried, Signer::Other},
        std::pair{signing.Nest("nested.exe", Signer::Pinned, carried), Signer::Other}}) {
    const ProgramRun run = PrintPin(file);
    EXPECT_EQ(run.mExitCode, 0) << run.mErrors;
    EXPECT_EQ(run.mOutput, signing.Pin(signer) + "\n") << file;
  }
}

TEST(AuthenticodePinTest, UnsignedChangedOrMissingFilesFailWithOneLine) {
  const CodeSigning signing;
  // The byte is changed after signing, so the signature is still there but no longer matches the
  // content. The image built here only supplies the position.
  const std::string changed = signing.WithChangedByte("changed.exe", signing.Sign("signed.exe", Signer::Pinned),
                                                      Morvane::Test::BuildPeImage({}).mResourceSection + 8);
  // The last file exists and can be read, so its refusal comes from its content, unlike that of
  // the missing one.
  const std::pair<std::string, const char*> cases[] = {
      {signing.Unsigned(), "no Authenticode signature"},
      {changed, "changed after it was signed"},
      {signing.Folder() / "missing.exe", "cannot be read"},
      {signing.CertificateFile(Signer::Pinned), "not a Windows program"},
  };
  for (const auto& [file, message] : cases) {
    const ProgramRun run = PrintPin(file);
    EXPECT_EQ(run.mExitCode, 1) << file;
    EXPECT_EQ(run.mOutput, "") << file;
    const std::string prefix = "updater-publish: " + file + ": ";
    EXPECT_EQ(run.mErrors.rfind(prefix, 0), 0u) << run.mErrors;
    // The search starts behind the prefix, so words in the file's path cannot pass for the
    // message.
    EXPECT_NE(run.mErrors.find(message, prefix.size()), std::string::npos) << run.mErrors;
    // The first line break must also be the last character. Empty output would pass this
    // comparison too, since both sides would be npos; the prefix check above rules that out.
    EXPECT_EQ(run.mErrors.find('\n'), run.mErrors.size() - 1) << run.mErrors;
  }
}

}  // namespace
