// The command line of updater-publish.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ReleasePublisher.h"

namespace Morvane::Publish {

struct PublishOptions {
  Release mRelease;
  boost::filesystem::path mOutput;
  bool mHelp = false;
  // --print-public-key: print this private key's public half instead of publishing.
  boost::filesystem::path mPrintPublicKey;
  // --resign: sign the published answer again (new time and expiry), copy nothing.
  bool mResign = false;
};

// `text` split into arguments as a POSIX shell would: blanks separate, '...'
// is literal, "..." keeps blanks and takes \ escapes of \ " $ `, a \ outside
// quotes escapes the next character. Throws PublishError on an open quote.
std::vector<std::string> SplitLikeShell(const std::string& text);

// Reads `arguments` (program name excluded) into `options`; the base address
// defaults to the updater's built-in server. Throws PublishError for an
// unknown option, a missing value or a missing required option (not when
// --help or --print-public-key is given).
PublishOptions ParsePublishArguments(const std::vector<std::string>& arguments);

// The --help text.
void PrintPublishHelp(std::ostream& out);

}  // namespace Morvane::Publish
