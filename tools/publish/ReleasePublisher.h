// Publishing one product release as the static files a resources server
// answers with: the answer document and the files it points to.
#pragma once

#include <cstdint>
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
  // Optional PEM Ed25519 private keys; each adds its signature, and any adds "sha256".
  std::vector<boost::filesystem::path> mSigningKeys;
  std::string mChannel;  // optional: the affinity the release is for ("channel", signed)
  // What the updater does with the installer: "run", "unzip" or "components";
  // empty: "unzip" for a ".zip" file ("components" when there are components), else "run".
  std::string mRole;
  std::optional<std::vector<std::string>> mInstallerArguments;  // none: the installer's default switches
  std::optional<int64_t> mExpiresInDays;                        // none: the signature never expires
  std::optional<int64_t> mSignedAt;                             // seconds since 1970 UTC; none: now
  // The share of installations offered the release, in basis points
  // ("rollout_basis_points"); none: every installation.
  std::optional<uint32_t> mRolloutBasisPoints;
  // Versions this release replaces although it is lower ("recalls").
  std::vector<std::string> mRecalls;
};

// The role a release is published with (mRole, or the default above).
std::string RoleOf(const Release& release);

// Signs the answer already published for `sku` under `root` again, with a new
// signing time and expiry (none when `expiresInDays` is unset) and, when
// `rolloutBasisPoints` is given, a new rollout share (0 halts the release),
// and replaces it in one step; no file is copied. Each of `signingKeys` must
// have signed the published statement as it stands (so nothing but the
// time, the expiry and the share can change); otherwise, or when the answer
// holds no signed release of `sku`, throws PublishError and writes nothing.
boost::filesystem::path ResignRelease(const boost::filesystem::path& root, const std::string& sku,
                                      const std::vector<boost::filesystem::path>& signingKeys,
                                      std::optional<int64_t> expiresInDays,
                                      std::optional<int64_t> signedAt = std::nullopt,
                                      std::optional<uint32_t> rolloutBasisPoints = std::nullopt);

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
