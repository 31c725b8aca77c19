// The command line of updater-publish.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "KeySetPublisher.h"
#include "ReleasePublisher.h"

namespace Morvane::Publish {

struct PublishOptions {
  Release mRelease;
  boost::filesystem::path mOutput;
  bool mHelp = false;
  // --print-public-key: print this private key's public half instead of publishing.
  boost::filesystem::path mPrintPublicKey;
  // --print-authenticode-pin: print the pin of this signed program's signer instead of publishing.
  boost::filesystem::path mPrintAuthenticodePin;
  // --resign: sign the published answer again (new time and expiry), copy nothing.
  bool mResign = false;
  // --keyset: publish the next key set instead of a release.
  bool mKeySet = false;
  KeySetRelease mKeySetRelease;
};

// Reads `arguments` (program name excluded) into `options`; the base address
// defaults to the updater's built-in server. Throws PublishError for an
// unknown option, a missing value or a missing required option (not when
// --help, --print-public-key or --print-authenticode-pin is given).
PublishOptions ParsePublishArguments(const std::vector<std::string>& arguments);

// Splits `text` into words as a POSIX shell does, without expanding
// anything: blanks separate; '...' keeps everything; "..." keeps everything
// but a backslash before '"', '\\', '$' or '`'; a backslash elsewhere takes
// the next character as it is. Throws PublishError for an unterminated quote
// or a trailing backslash.
std::vector<std::string> SplitShellWords(const std::string& text);

// The --help text.
void PrintPublishHelp(std::ostream& out);

}  // namespace Morvane::Publish
