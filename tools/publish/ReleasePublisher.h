// Publishing one product release as the static files a resources server
// answers with: the answer document and the files it points to.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace Morvane::Publish {

// A problem with the release or with writing it; the text is for the user.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ComponentFile {
  std::string mKind;
  boost::filesystem::path mPath;
};

// What a vendor publishes. Empty optional texts and paths mean "none".
struct Release {
  std::string mSku;
  std::string mVersion;
  boost::filesystem::path mInstaller;
  std::string mName;                      // optional: the SKU
  std::string mBaseUrl;                   // where the published tree is served, no trailing '/'
  std::string mSiteLink;                  // optional: the base address + "/"
  boost::filesystem::path mReleaseNotes;  // optional HTML fragment, UTF-8
  std::vector<ComponentFile> mComponents;
  boost::filesystem::path mSigningKey;  // optional: PEM Ed25519 private key; adds "sha256" and "signature"
  // optional: "installer_arguments", the installer's own switches for a silent run
  std::optional<std::vector<std::string>> mInstallerArguments;
};

// Throws PublishError naming the first thing that would make the release
// unusable by the updater (identity, version, files, addresses, notes).
void CheckRelease(const Release& release);

// Copies the installer and the components to root/files/SKU/VERSION/ and then
// replaces root/api/resources/soft/SKU/windows/latest in one step, so a server
// never hands out an answer whose files are not there yet. Returns the
// answer's path. Throws PublishError.
boost::filesystem::path PublishRelease(const Release& release, const boost::filesystem::path& root);

// The address of a published file: base/files/SKU/VERSION/NAME, each piece
// percent-encoded.
std::string PermalinkOf(const Release& release, const std::string& fileName);

}  // namespace Morvane::Publish
