// updater-publish: writes the resources server's answer for one release.
#include <iostream>

#include "PublishCommandLine.h"
#include "ReleaseSigner.h"
#include "authenticode/AuthenticodeReader.h"

namespace {

// The pin of the outer signature's signer; throws when there is none to trust.
std::string AuthenticodePin(const boost::filesystem::path& file) {
  using namespace Morvane::UpdateManager;
  const AuthenticodeSignature signature = ReadAuthenticodeFile(file.string());
  const std::string name = file.string();
  // Tested before mSigned because the reader can set both: a damaged certificate table leaves
  // mSigned true with an error. A plain unsigned program has no error and falls to the next test.
  if (!signature.mError.empty()) throw Morvane::Publish::PublishError(name + ": " + signature.mError);
  if (!signature.mSigned || signature.mSigners.empty())
    throw Morvane::Publish::PublishError(name + ": no Authenticode signature");
  // The reader appends the outer signature first, so nested signatures play no part in this pin.
  const AuthenticodeSigner& signer = signature.mSigners.front();
  // The reader can fill in mPin for a signature that failed its checks, so the pin is worth
  // returning only after this test.
  if (!signer.mIntact) throw Morvane::Publish::PublishError(name + ": " + signer.mProblem);
  return signer.mPin;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace Morvane::Publish;
  try {
    const PublishOptions options = ParsePublishArguments(std::vector<std::string>(argv + 1, argv + argc));
    // The first request that applies wins, in the order help, public key, pin, key set; a release
    // is published or signed again only when none of them was given.
    if (options.mHelp) {
      PrintPublishHelp(std::cout);
      return 0;
    }
    if (!options.mPrintPublicKey.empty()) {
      std::cout << ReleaseSigner(options.mPrintPublicKey).PublicKey() << std::endl;
      return 0;
    }
    if (!options.mPrintAuthenticodePin.empty()) {
      std::cout << AuthenticodePin(options.mPrintAuthenticodePin) << std::endl;
      return 0;
    }
    if (options.mKeySet) {
      const boost::filesystem::path keySet = PublishKeySet(options.mKeySetRelease, options.mOutput);
      std::cout << "Published key set " << keySet.filename().string() << ": " << keySet.string() << std::endl;
      return 0;
    }
    // Signing again takes just the SKU, keys, expiry and rollout share from the options; the rest
    // of the release stays as already published.
    const boost::filesystem::path answer =
        options.mResign
            ? ResignRelease(options.mOutput, options.mRelease.mSku, options.mRelease.mSigningKeys,
                            options.mRelease.mExpiresInDays, std::nullopt, options.mRelease.mRolloutBasisPoints)
            : PublishRelease(options.mRelease, options.mOutput);
    std::cout << "Published " << options.mRelease.mSku << " " << options.mRelease.mVersion << ": " << answer.string()
              << std::endl;
    return 0;
  } catch (const std::exception& error) {
    // Failures thrown as std::exception, PublishError among them, become one line on stderr and
    // exit status 1.
    std::cerr << "updater-publish: " << error.what() << std::endl;
  }
  return 1;
}
