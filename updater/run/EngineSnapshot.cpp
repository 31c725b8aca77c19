/*
 * Copies one product's state out of the engine into a plain value, so that a run decides on
 * figures that hold still while the engine moves on.
 */
#include "EngineSnapshot.h"

#include "resources/Rollout.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

RunSnapshot SnapshotOf(UM::UpdateManager& manager, const UM::ProductKey& key) {
  RunSnapshot snapshot;
  const UM::ProductInfo* product = manager.FindProduct(key);
  // For an absent product the defaults stand, with mKnown false.
  if (!product) return snapshot;
  const UM::Installer& installer = product->mInstaller;
  const UM::ProductDescription& d = product->mDescription;
  snapshot.mKnown = true;
  snapshot.mStatus = installer.mProductStatus;
  snapshot.mFailure = installer.mFailure;
  snapshot.mDownloadProgress = product->mDownloader->GetProgress();
  snapshot.mInstallProgress = installer.mInstallProgress;
  snapshot.mRefusal = d.mReleaseRefusal;
  snapshot.mRefusalReason = d.RefusalReason();
  snapshot.mProduct = d.mId;
  snapshot.mLatestVersion = d.mLatestVersion;
  snapshot.mInstalledVersion = d.mVersion;
  snapshot.mHasDownloadFolder = !manager.DownloadFolder().empty();
  snapshot.mServerPausedUntil = manager.ServerPausedUntil();
  // Any other status keeps -1, which UpdateRun takes as not busy, answering with a random backoff.
  if (installer.mProductStatus == UM::DownloadInterrupted)
    snapshot.mRetryAfterSeconds = product->mDownloader->mRetryAfterSeconds;
  // At a full share the bucket stays 0, below the share, so the release counts as offered.
  snapshot.mRolloutShare = manager.RolloutShareOf(key);
  // The installation id is only needed, and made, for a partial rollout.
  if (snapshot.mRolloutShare < UM::kFullRollout) snapshot.mRolloutBucket = manager.RolloutBucketOf(key);
  return snapshot;
}

}  // namespace Morvane::Updater
