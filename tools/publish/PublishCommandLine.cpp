/*
 * Turns the arguments of updater-publish into a PublishOptions value and holds the help text.
 * Parsing runs in two phases: a loop first collects raw strings through two tables that map option
 * names to their destinations, then the strings are converted and checked for the chosen mode. The
 * help and print modes return early, without the checks for required options; a key set has its
 * own branch, and a new release and a re-signed one share the rest. Nothing here opens a file, and
 * ranges such as the number of days are left to the publishers.
 */
#include "PublishCommandLine.h"

#include <map>
#include <optional>

#include <boost/algorithm/string/split.hpp>

#include "UpdaterSettings.h"
#include "resources/Rollout.h"

namespace Morvane::Publish {

namespace {

// Everything after "KIND=" is the path, so a path may hold '='.
ComponentFile ParseComponent(const std::string& value) {
  // Only the first '=' separates: "plugin=a=b.dll" gives kind "plugin" and path "a=b.dll". An
  // empty kind or an empty path is refused.
  const size_t equals = value.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == value.size())
    throw PublishError("--component expects KIND=FILE, got '" + value + "'");
  return {value.substr(0, equals), value.substr(equals + 1)};
}

// A whole number of days.
int64_t ParseDays(const std::string& text) {
  // Six digits at most keep stoll from overflowing, and a sign or a blank is refused. 0 and 999999
  // still pass here; the range of 1 to 36500 is checked by the code that publishes.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    throw PublishError("--expires-in expects a whole number of days, got '" + text + "'");
  return std::stoll(text);
}

uint32_t ParseThreshold(const std::string& option, const std::string& text) {
  // The tests run from left to right, so stoul sees only one or two digits and cannot throw. "07"
  // is read as 7, while "0" and "00" are refused. Whether enough keys exist for the threshold is
  // not known here.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) == 0)
    throw PublishError(option + " expects a number from 1 to 99, got '" + text + "'");
  return static_cast<uint32_t>(std::stoul(text));
}

// Permalinks append "/files/..." to the base address, so a slash left at its end would be doubled.
// Several slashes are removed as well, and an address of nothing but slashes becomes empty.
std::string WithoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A carriage return is not a blank here and becomes part of a word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// Walks the text once, adding to `word` and storing it at each blank that follows a word. Quoted
// and plain pieces without a blank between them join into one word: /D="C:\My Dir" gives the
// single word /D=C:\My Dir.
std::vector<std::string> SplitShellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` because a word may be empty: a lone pair of quotes yields one empty
  // word, whereas a run of blanks yields none.
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      // Backslashes have no meaning between single quotes, so the next single quote ends the
      // piece. `i` is left on that quote and the outer loop steps past it.
      const size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) throw PublishError("--installer-arguments: unterminated ' quote");
      word.append(text, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      // Starts behind the opening quote and leaves `i` on the closing one. The loop header has no
      // condition because running off the end is an error, not a normal exit.
      for (++i;; ++i) {
        if (i >= text.size()) throw PublishError("--installer-arguments: unterminated \" quote");
        if (text[i] == '"') break;
        // Drops the backslash only before a character that it escapes: "a\"b" gives a"b, but
        // "C:\dir" keeps its backslash. A backslash at the very end of the text is kept, and the
        // next pass then reports the unterminated quote.
        if (text[i] == '\\' && i + 1 < text.size() && std::string("\"\\$`").find(text[i + 1]) != std::string::npos) ++i;
        word += text[i];
      }
    } else if (c == '\\') {
      // Outside quotes the backslash itself is dropped, so an unquoted C:\dir becomes C:dir; a
      // Windows path has to be quoted to keep its separators.
      if (i + 1 == text.size()) throw PublishError("--installer-arguments: trailing backslash");
      word += text[++i];
    } else {
      word += c;
    }
  }
  // The last word has no blank behind it to store it.
  if (inWord) words.push_back(word);
  return words;
}

// An option whose string is empty mostly counts as not given, so an empty value for a required
// option is reported as missing. The two "Given" flags mark the options for which an empty value
// has to be told from an absent one.
PublishOptions ParsePublishArguments(const std::vector<std::string>& arguments) {
  PublishOptions options;
  Release& release = options.mRelease;
  // Set before the loop so that --base-url can overwrite it.
  release.mBaseUrl = Settings::kDefaultServer;
  std::string output;
  std::string installer;
  std::string notes;
  std::string releaseThreshold;
  std::string rootThreshold;
  std::string affinity;
  std::string printPublicKey;
  std::string printPin;
  std::string expiresIn;
  std::string installerArguments;
  // Giving --installer-arguments an empty value asks for no switches at all, which differs from
  // leaving the option out. The flag lets the empty text through to become an empty list instead
  // of an unset one.
  bool installerArgumentsGiven = false;
  std::string rolloutPercent;
  std::string recalls;
  bool rolloutGiven = false;
  // The pointers lead to the locals above and to fields of `options`, so those must stay in place
  // while the table is used. When one of these options is repeated, the last value wins. The check
  // for required options below reads the values through the same table.
  const std::map<std::string, std::string*> texts{{"--output", &output},
                                                  {"--sku", &release.mSku},
                                                  {"--version", &release.mVersion},
                                                  {"--installer", &installer},
                                                  {"--name", &release.mName},
                                                  {"--base-url", &release.mBaseUrl},
                                                  {"--site-link", &release.mSiteLink},
                                                  {"--release-notes", &notes},
                                                  {"--affinity", &affinity},
                                                  {"--release-threshold", &releaseThreshold},
                                                  {"--root-threshold", &rootThreshold},
                                                  {"--print-public-key", &printPublicKey},
                                                  {"--print-authenticode-pin", &printPin},
                                                  {"--role", &release.mRole},
                                                  {"--expires-in", &expiresIn},
                                                  {"--installer-arguments", &installerArguments},
                                                  {"--rollout-percent", &rolloutPercent},
                                                  {"--recall", &recalls}};

  // Options that may be given more than once.
  std::vector<std::string> signingKeys, rootSigners, releaseKeys, rootKeys, pins;
  // Each repetition appends, so the keys keep their order on the command line; for a release, the
  // first signing key supplies the single "signature" field.
  const std::map<std::string, std::vector<std::string>*> lists{{"--signing-key", &signingKeys},
                                                               {"--sign-with", &rootSigners},
                                                               {"--release-public", &releaseKeys},
                                                               {"--root-public", &rootKeys},
                                                               {"--authenticode-pin", &pins}};

  // An option that takes a value consumes the next argument whatever it looks like: "--name
  // --resign" sets the name to "--resign" and does not switch the mode.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Ends the parsing at once, so later arguments are not looked at; an unknown option before
    // --help has already been reported.
    if (option == "--help") {
      options.mHelp = true;
      return options;
    }
    if (option == "--resign") {
      options.mResign = true;
      continue;
    }
    if (option == "--keyset") {
      options.mKeySet = true;
      continue;
    }
    if (option == "--installer-arguments") installerArgumentsGiven = true;
    if (option == "--rollout-percent") rolloutGiven = true;
    const auto text = texts.find(option);
    const auto list = lists.find(option);
    if (text == texts.end() && list == lists.end() && option != "--component")
      throw PublishError("unknown option '" + option + "'");
    if (i + 1 == arguments.size()) throw PublishError(option + " needs a value");
    const std::string& value = arguments[++i];
    if (text != texts.end())
      *text->second = value;
    else if (list != lists.end())
      list->second->push_back(value);
    else
      release.mComponents.push_back(ParseComponent(value));
  }

  // The print modes come before the other modes and need no further options. If both are given,
  // the public key wins and the pin is not passed on.
  if (!printPublicKey.empty()) {
    options.mPrintPublicKey = printPublicKey;
    return options;
  }
  if (!printPin.empty()) {
    options.mPrintAuthenticodePin = printPin;
    return options;
  }
  // Converted before the modes part, because a key set and a release both take their expiry from
  // it.
  if (!expiresIn.empty()) release.mExpiresInDays = ParseDays(expiresIn);
  // From here only the options of a key set count; those of a release, such as --sku, are read but
  // have no effect on it.
  if (options.mKeySet) {
    if (output.empty()) throw PublishError("--output is required");
    KeySetRelease& keySet = options.mKeySetRelease;
    for (const std::string& key : rootSigners) keySet.mRootSigners.push_back(key);
    keySet.mReleaseKeys = releaseKeys;
    keySet.mRootKeys = rootKeys;
    keySet.mAuthenticodePins = pins;
    // A threshold that was not given stays unset, so that PublishKeySet can choose its default,
    // which depends on whether root keys were given.
    if (!releaseThreshold.empty()) keySet.mReleaseThreshold = ParseThreshold("--release-threshold", releaseThreshold);
    if (!rootThreshold.empty()) keySet.mRootThreshold = ParseThreshold("--root-threshold", rootThreshold);
    keySet.mExpiresInDays = release.mExpiresInDays;
    if (rootSigners.empty()) throw PublishError("--sign-with is required");
    if (releaseKeys.empty()) throw PublishError("--release-public is required");
    options.mOutput = output;
    return options;
  }
  if (installerArgumentsGiven) release.mInstallerArguments = SplitShellWords(installerArguments);
  // An empty percentage goes to the parser too instead of passing as "not given". The result is
  // optional because 0 is a proper share, which halts the rollout. Two decimals are the limit
  // since a basis point is a hundredth of a percent.
  if (rolloutGiven) {
    release.mRolloutBasisPoints = UpdateManager::ParseRolloutPercent(rolloutPercent);
    if (!release.mRolloutBasisPoints)
      throw PublishError("--rollout-percent expects a number from 0 to 100 with at most two decimals, got '" +
                         rolloutPercent + "'");
  }
  if (!recalls.empty()) {
    if (options.mResign) throw PublishError("--recall cannot be changed by --resign; publish a new release");
    // Empty pieces and blanks are kept: "1.2,,1.3" gives three entries, and the empty one is
    // refused later when the release is checked.
    boost::algorithm::split(release.mRecalls, recalls, [](char c) { return c == ','; });
  }
  // Re-signing works on the published answer, which already holds the version and the installer's
  // facts, so it needs neither option. Each name listed here must be a key of `texts`, or at()
  // throws std::out_of_range instead of PublishError.
  const std::vector<const char*> required =
      options.mResign ? std::vector<const char*>{"--output", "--sku"}
                      : std::vector<const char*>{"--output", "--sku", "--version", "--installer"};
  for (const char* name : required)
    if (texts.at(name)->empty()) throw PublishError(std::string(name) + " is required");
  // Signing keys are collected in `lists`, out of reach of the loop above, so they need a check of
  // their own. A new release may go unsigned.
  if (options.mResign && signingKeys.empty()) throw PublishError("--signing-key is required");
  options.mOutput = output;
  release.mInstaller = installer;
  release.mReleaseNotes = notes;
  for (const std::string& key : signingKeys) release.mSigningKeys.push_back(key);
  // What the command line calls affinity is the channel in the release and in the published
  // answer.
  release.mChannel = affinity;
  // Done after the loop, so it applies to a given address and to the default alike.
  release.mBaseUrl = WithoutTrailingSlashes(release.mBaseUrl);
  return options;
}

// The default address is streamed in from the same constant that the parser starts with, so the
// two cannot drift apart. The option names are plain text here; a new entry in the parser's tables
// needs its own line in this text.
void PrintPublishHelp(std::ostream& out) {
  out << "Usage: updater-publish --output DIR --sku SKU --version VERSION --installer FILE [options]\n"
         "       updater-publish --resign --output DIR --sku SKU --signing-key KEYFILE [--expires-in DAYS]\n"
         "                       [--rollout-percent P]\n"
         "       updater-publish --keyset --output DIR --sign-with ROOTKEYFILE [--sign-with ...]\n"
         "                       --release-public KEY [--release-public ...] [--release-threshold M]\n"
         "                       [--root-public KEY ... --root-threshold K] [--expires-in DAYS]\n"
         "                       [--authenticode-pin HEX ...]\n"
         "       updater-publish --print-public-key KEYFILE\n"
         "       updater-publish --print-authenticode-pin SIGNED.exe\n"
         "\n"
         "Publishes one release of a product as the static files a resources server\n"
         "answers with, for any web server (nginx, a CDN) whose document root is DIR:\n"
         "  DIR/api/resources/soft/SKU/windows/latest   the answer (JSON)\n"
         "  DIR/files/SKU/VERSION/NAME                  the installer and the components\n"
         "The files are copied first and the answer is replaced last, in one step.\n"
         "Files of earlier versions are kept.\n"
         "\n"
         "Required:\n"
         "  --output DIR           root of the published tree (created when missing)\n"
         "  --sku SKU              the product, as given to the updater's --product-sku\n"
         "  --version VERSION      dotted numbers, e.g. 2.1 or 2.1.0.17 (at least two,\n"
         "                         each at most 65535, above 0.0)\n"
         "  --installer FILE       the installer or ZIP patch archive\n"
         "Options:\n"
         "  --base-url URL         address at which DIR is served; the permalinks are\n"
         "                         URL/files/SKU/VERSION/NAME (default "
      << Settings::kDefaultServer
      << ")\n"
         "  --name NAME            product name (default: the SKU)\n"
         "  --site-link URL        product web page, \"resources_site_link\" (default: URL/)\n"
         "  --release-notes FILE   HTML fragment in UTF-8, \"release_notes_html\"\n"
         "  --component KIND=FILE  a component file of kind KIND (not \"kel\"); repeatable\n"
         "  --signing-key KEYFILE  sign the release with this Ed25519 private key (PEM, as\n"
         "                         \"openssl genpkey -algorithm ed25519\" writes it): adds\n"
         "                         \"sha256\" for each file and \"signed_at\", \"signature\"\n"
         "                         (one signature over the whole release); repeat it to\n"
         "                         sign with several keys (\"signatures\", each with its\n"
         "                         key id)\n"
         "  --affinity NAME        sign the release for this channel only (\"channel\"): it\n"
         "                         installs only with an updater given --affinity NAME;\n"
         "                         needs --signing-key\n"
         "  --role ROLE            what the updater does with the installer: run, unzip (a\n"
         "                         ZIP patch) or components (install the components);\n"
         "                         default: unzip for a .zip file (components when\n"
         "                         components are given), else run\n"
         "  --installer-arguments \"ARGS\"\n"
         "                         the installer's own switches for a silent run, split as a\n"
         "                         shell would (quotes, backslashes), \"installer_arguments\";\n"
         "                         they replace /VERYSILENT /NORESTART (NSIS: \"/S\"); \"\" runs\n"
         "                         the installer with none\n"
         "  --expires-in DAYS      the signature expires after DAYS days (1 to 36500);\n"
         "                         needs --signing-key\n"
         "  --rollout-percent P    offer the release to P % of installations (0 to 100,\n"
         "                         at most two decimals; default 100), \"rollout_basis_points\";\n"
         "                         with --resign it raises or lowers the share, 0 halts\n"
         "  --recall VERSION[,VERSION...]\n"
         "                         versions this release replaces although it is lower\n"
         "                         (\"recalls\"): installations that have one install this\n"
         "                         release, and refuse the recalled versions for ever\n"
         "  --resign               sign the published answer of SKU again with a new\n"
         "                         signing time (and --expires-in, --rollout-percent),\n"
         "                         copying nothing; each key must have signed the\n"
         "                         published release as it is\n"
         "Key sets (--keyset), written as DIR/api/keys/windows/N and .../latest, N the\n"
         "highest published plus one:\n"
         "  --sign-with KEYFILE    a root private key that signs the key set; repeatable\n"
         "  --release-public KEY   a release key (Base64, as --print-public-key prints it);\n"
         "                         repeatable\n"
         "  --release-threshold M  how many release keys must sign a release (default 1)\n"
         "  --root-public KEY      a root key of the new key set; repeatable; default: the\n"
         "                         root keys of the previous version\n"
         "  --root-threshold K     how many root keys must sign (default: the previous\n"
         "                         version's, 1 for the first)\n"
         "  --authenticode-pin HEX a digest of a certificate allowed to sign installers\n"
         "  --print-public-key KEYFILE\n"
         "                         print the key's public half (Base64), the text to list in\n"
         "                         the updater's UPDATER_SIGNING_KEYS or UPDATER_ROOT_KEYS\n"
         "                         and to --release-public, and publish nothing\n"
         "  --print-authenticode-pin SIGNED.exe\n"
         "                         print the pin of the program's code-signing key (SHA-256\n"
         "                         of its signer certificate's SubjectPublicKeyInfo), the text\n"
         "                         to list in UPDATER_AUTHENTICODE_PINS, and publish nothing;\n"
         "                         fails when the program carries no intact signature\n"
         "  --help                 this text\n"
         "\n"
         "Size and MD5 checksum (and SHA-256 when signing) are measured on the published\n"
         "copies. Exit code 0 on success; 1 with one line on standard error otherwise.\n";
}

}  // namespace Morvane::Publish
