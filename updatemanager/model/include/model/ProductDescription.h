// What the engine knows about one product: local fields found on the
// machine, then the fields the resources server describes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "model/FailureReason.h"
#include "model/KeyedSignature.h"

namespace Morvane::UpdateManager {

// Roles of a signed file: what the updater does with it.
inline constexpr const char* kRoleRun = "run";                // run as the installer
inline constexpr const char* kRoleUnzip = "unzip";            // unpack as a ZIP patch
inline constexpr const char* kRoleComponents = "components";  // install the release's components instead
inline constexpr const char* kRoleComponent = "component";    // one of those components

// One component file of a product, as the resources server lists it.
struct ResourceComponent {
  std::string mName;
  std::string mPermalink;
  std::string mChecksum;
  std::string mHash;
  std::string mVersion;
  std::string mKind;
  uint64_t mSize = 0;
  std::string mSha256;  // "sha256": lowercase hex, empty when not given.
};

struct ProductDescription {
  // Local fields.
  std::string mId;
  std::string mType;
  std::string mName;
  std::string mVersion;
  std::vector<std::string> mUninstallers;
  bool mUninstallerFound = false;
  std::string mUninstallerMinVersion;
  uint64_t mUninstallerIndex = 0;
  std::string mDefaultTargetFolder;
  bool mGetResources = true;
  bool mMacArmPatchNeeded = false;
  boost::property_tree::ptree mProperties;
  std::string mPrefsPath;
  // The highest version installed before from the same server; a release
  // below it is refused. Empty: nothing installed before.
  std::string mHighestInstalled;
  // Versions of this product from the same server that a later release
  // recalled: refused for ever.
  std::vector<std::string> mRecalledVersions;

  // Server fields.
  std::string mLatestVersion;
  std::string mPermalink;
  std::string mProductPageUrl;
  std::string mReleaseNotesUrl;
  std::string mPlatformMinVersion;
  std::string mPlatformMaxVersion;
  std::string mPlatformDisplayVersion;
  bool m64BitOnly = false;
  std::string mProductResourcesUrl;
  std::string mFaqUrl;
  uint64_t mInstallerSize = 0;
  std::string mInstallerChecksum;
  std::string mInstallerSha256;  // "sha256": lowercase hex, empty when not given.
  // "signature": Base64 Ed25519 signature of the whole release, empty when not given.
  std::string mInstallerSignature;
  // "signatures": each with the id of the key that made it; several keys may sign.
  std::vector<KeyedSignature> mSignatures;
  // "channel": the affinity the release was published for; empty: none.
  std::string mChannel;
  std::string mSignedAt;       // "signed_at": decimal seconds since 1970 UTC, as sent.
  std::string mExpiresAt;      // "expires_at": decimal seconds since 1970 UTC, empty when none.
  std::string mInstallerRole;  // "role": what is done with the installer file, as sent.
  // "rollout_basis_points": the share of installations offered the release,
  // as sent; empty when absent (every installation).
  std::string mRollout;
  // "recalls": versions this release replaces although it is lower.
  std::vector<std::string> mRecalls;
  // "installer_arguments": replaces the default silent switches when given
  // (an empty list runs the installer with none); unset when absent.
  std::optional<std::vector<std::string>> mInstallerArguments;
  std::string mBuyUrl;
  boost::property_tree::ptree mParams;
  std::vector<ResourceComponent> mComponents;
  // Why the last answer's release must not be downloaded or installed (a
  // signature or digest that does not hold); empty when it may.
  std::string mReleaseRefusal;
  // The cause behind mReleaseRefusal, for the window; None when it is empty.
  FailureReason mReleaseRefusalReason = FailureReason::None;
  // The cause to report for a refused release: mReleaseRefusalReason, and a
  // missing signature when a refusal recorded none. None when not refused.
  [[nodiscard]] FailureReason RefusalReason() const {
    if (mReleaseRefusal.empty()) return FailureReason::None;
    return mReleaseRefusalReason == FailureReason::None ? FailureReason::NotSigned : mReleaseRefusalReason;
  }
  // The role a listed key signed for this release; empty when releases are
  // not signed (the file's name then decides, as it always did).
  std::string mSignedRole;
  // Key ids of the keys whose signatures of this release held.
  std::vector<std::string> mSigners;

  // Recomputes mUninstallerFound and mUninstallerIndex: only an installed
  // product at or above mUninstallerMinVersion counts; a found uninstaller
  // stays found without probing the disk again.
  void CheckUninstaller();

  // Merges one element of the resources server's answer into the server
  // fields. False when the element belongs to another product (nothing
  // changed) or is malformed (what was stored before the error stays).
  bool AddResourceServerInfo(const boost::property_tree::ptree& element);

  // The product a caller updates, known only by its SKU, type and the
  // version it says it runs; an empty version counts as "0.0", so that any
  // release is newer.
  static ProductDescription Local(const std::string& sku, const std::string& type, const std::string& installedVersion);
};

}  // namespace Morvane::UpdateManager
