/*
 * Joins what is installed locally with what the resources server offers and keeps one installer
 * state per product. ProcessProductInfo() takes over the local data, corrects it by the remembered
 * installs and, unless the server is paused, prepares the signature check and fetches the
 * descriptions. UpdateProductStatuses() must follow, as it carries the merged data into the
 * installers and tells the listeners. AddProduct() runs both steps for one product. Most methods
 * check that they run on the owner thread, since they share mProducts without a lock.
 */
#include "manager/UpdateManager.h"
#include "model/FilePaths.h"

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "CLog.h"
#include "CTiming.h"
#include "LogText.h"
#include "Resources.h"
#include "UpdaterSettings.h"
#include "install/InstallThread.h"
#include "model/ProductStatus.h"
#include "model/SafeFileName.h"
#include "model/VersionNumber.h"
#include "net/UrlForLog.h"
#include "platform/Clock.h"
#include "platform/KnownFolders.h"
#include "resources/ResourcesRequest.h"
#include "resources/Rollout.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {
const char* const kCategory = "update_manager";
const char* const kPlatform = "windows";
// Turns the ticks of Platform::SystemTimeTicks() into the seconds used for expiry and pauses.
constexpr int64_t kTicksPerSecond = 10000000;

// The version a release is compared with: the installed one, unless the
// release recalls it and so replaces it although it is lower.
std::string InstalledVersionToCompare(const ProductDescription& d) {
  // With 5.0 installed and an accepted release 4.2 that recalls 5.0, the comparison is made
  // against "0.0", so 4.2 counts as the newer one. A refused release has no say, and the true
  // version is used.
  return d.mReleaseRefusal.empty() && IsVersionNamed(d.mRecalls, d.mVersion) ? "0.0" : d.mVersion;
}

CLog* Log() { return CLog::Instance(); }

// The user's Downloads folder; empty (after a log line) when there is none or
// it is not an absolute path: a relative one would put downloads and
// unpacked patches in whatever folder the process was started from.
fs::path UsableDownloadFolder() {
  std::string found;
  const bool known = GetKnownFolderPath(KnownFolder::Downloads, found);
  const fs::path folder = known ? fs::path(found) : fs::path();
  if (folder.is_absolute()) return folder;
  Log()->Log(kCategory, CLog::Error, "No usable Downloads folder", known ? ": not an absolute path: " : "",
             LogText(found));
  return {};
}

// Entry `index` of the uninstallers, entry 0 when out of range, empty when none.
fs::path UninstallerPathOf(const ProductDescription& description) {
  const auto& list = description.mUninstallers;
  if (list.empty()) return {};
  return list[description.mUninstallerIndex < list.size() ? description.mUninstallerIndex : 0];
}
}  // namespace

UpdateManager::UpdateManager(const std::string& scannerDefinitionPath, const std::string& server,
                             const Headers& headers)
    : mServer(server), mHeaders(headers), mPlatform(kPlatform) {
  UseUtf8Paths();
  if (!scannerDefinitionPath.empty()) mScanner.SetLoaded(mScanner.LoadDefinition(scannerDefinitionPath));
  Log()->Log(kCategory, CLog::Info, " Initialize UpdateManager");
  mDownloadFolder = UsableDownloadFolder();
  // Without a built-in anchor mTrustedKeySet stays empty; PrepareReleaseCheck() then fetches no
  // keys and uses mReleaseVerifier as it stands.
  if (const std::optional<KeySet>& anchor = BuiltInKeySetAnchor())
    mTrustedKeySet.emplace(*anchor, TrustedKeySet::DefaultFile());
}

UpdateManager::~UpdateManager() {
  Log()->Log(kCategory, CLog::Info, " Terminate UpdateManager");
  // Done in the destructor body because the members, with the products and their installers, are
  // destroyed after it.
  InstallThread::Destroy();
}

// Looks up without adding, unlike operator[]. Callers must handle nullptr for an unknown key.
ProductInfo* UpdateManager::Find(const ProductKey& key) {
  auto it = mProducts.find(key);
  return it == mProducts.end() ? nullptr : &it->second;
}

void UpdateManager::AddProduct(const ProductDescription& local) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProcessProductInfo({local});
  // ProcessProductInfo() has created the entry by now. The range holds this one product, so the
  // installers of the others are left alone.
  auto it = mProducts.find(ProductKey(local.mId, local.mType));
  if (it != mProducts.end()) UpdateProductStatuses(it, std::next(it));
}

bool UpdateManager::RefreshProduct(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProductDescription local;
  // A product the scanner knows is looked up afresh on the machine. One added from outside has no
  // finder, so its stored description is used again, as a copy, because the entry itself is about
  // to be assigned to. A key known to neither gives false.
  if (mScanner.FinderSets().count(key) != 0) {
    local = mScanner.FindProduct(key);
  } else if (ProductInfo* product = Find(key)) {
    local = product->mDescription;
  } else {
    return false;
  }
  AddProduct(local);
  return true;
}

ProductInfo& UpdateManager::GetProduct(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ProductInfo* product = Find(key);
  if (!product) throw std::out_of_range("invalid map<K, T> key");
  return *product;
}

// Replaces only the local fields: server fields and installer state stay.
static void AssignLocalFields(ProductDescription& target, const ProductDescription& local) {
  target.mId = local.mId;
  target.mType = local.mType;
  target.mName = local.mName;
  target.mVersion = local.mVersion;
  target.mUninstallers = local.mUninstallers;
  target.mUninstallerFound = local.mUninstallerFound;
  target.mUninstallerMinVersion = local.mUninstallerMinVersion;
  target.mUninstallerIndex = local.mUninstallerIndex;
  target.mDefaultTargetFolder = local.mDefaultTargetFolder;
  target.mGetResources = local.mGetResources;
  target.mMacArmPatchNeeded = local.mMacArmPatchNeeded;
  target.mProperties = local.mProperties;
  target.mPrefsPath = local.mPrefsPath;
}

void UpdateManager::ProcessProductInfo(const std::vector<ProductDescription>& locals) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  CTiming timing("ProcessProductInfo", "timing", CLog::Info, true);
  Log()->Log(kCategory, CLog::Info, " Getting descriptions for all products");
  // A server that asked to be left alone is asked nothing, not even for keys.
  mServerPausedUntil = mServerPauses.PausedUntil(mServer, Now());
  const bool paused = mServerPausedUntil != 0;
  if (paused)
    Log()->Log(kCategory, CLog::Notice, "Resources server ", UrlForLog(mServer), " asked to be left alone until ",
               mServerPausedUntil, "; nothing asked of it");
  else
    PrepareReleaseCheck();
  std::map<std::string, std::vector<std::string>> groups;
  for (const ProductDescription& local : locals) {
    // The first sight of a product creates its entry here; its installer stays uninitialised until
    // UpdateProductStatuses() reaches it.
    ProductInfo& product = mProducts[ProductKey(local.mId, local.mType)];
    AssignLocalFields(product.mDescription, local);
    // What this engine installed is installed, unless the caller knows better.
    InstalledVersions::Memory memory = mInstalledVersions.Of(mServer, local.mId);
    const std::string highest = memory.mHighest;
    product.mDescription.mHighestInstalled = highest;
    product.mDescription.mRecalledVersions = std::move(memory.mRecalled);
    // With 4.0 found locally and 4.2 remembered, 4.2 is used; with 5.0 found locally, 5.0 stays.
    // mHighestInstalled holds the remembered version in both cases.
    if (!highest.empty() && VersionNumber(highest) > VersionNumber(local.mVersion))
      product.mDescription.mVersion = highest;
    if (local.mGetResources) groups[local.mType].push_back(local.mId);
  }
  if (!paused) FetchProductDescriptions(groups, mPlatform);
}

// Selects the pins that mPublisherPins points to. An empty list means the key set has no say, and
// the built-in pins apply again.
void UpdateManager::UsePinsOfKeySet(const std::vector<std::string>& pins) {
  if (pins.empty()) {
    mPublisherPins = &PublisherPins::BuiltIn();
    return;
  }
  // The same pins in another order keep the present object, so repeated refreshes do not pile up
  // equal sets in mKeySetPins.
  if (mPublisherPins->Pins().size() == pins.size() &&
      std::all_of(pins.begin(), pins.end(), [this](const std::string& pin) { return mPublisherPins->Contains(pin); }))
    return;
  std::string list;
  for (const std::string& pin : pins) list += (list.empty() ? "" : ";") + pin;
  try {
    // Earlier sets are kept as well, so a pointer taken from mPublisherPins before the change
    // stays valid. Growing the vector moves the unique_ptrs, not the sets they own.
    mKeySetPins.push_back(std::make_unique<PublisherPins>(list));
    mPublisherPins = mKeySetPins.back().get();
  } catch (const std::exception& error) {
    // The key set's own check refuses such pins; kept here all the same:
    // a set that cannot be read must not lift the built-in requirement.
    Log()->Log(kCategory, CLog::Error, "Publisher pins of the key set unusable: ", LogText(error.what()));
    mPublisherPins = &PublisherPins::BuiltIn();
  }
}

// Readies mReleaseVerifier for the next fetch. The key set is walked once, but the verifier is
// rebuilt on each call because what it accepts depends on the time; clock and channel therefore
// have to be set again after it is replaced.
void UpdateManager::PrepareReleaseCheck() {
  if (mTrustedKeySet) {
    if (!mKeySetWalked) {
      // Set before the walk, so a walk that fails is not repeated by this object on every refresh.
      mKeySetWalked = true;
      HttpClient client;
      TransferLimits limits;
      limits.mTimeLimit = ResourcesLimits().mTimeLimit;
      client.SetTransferLimits(limits);
      // The walk asks for key sets by selector, and nullopt tells it that this one could not be
      // fetched. The size limit keeps a server from sending an endless text.
      mTrustedKeySet->Walk([&](const std::string& selector) -> std::optional<std::string> {
        std::string text;
        if (!GetTextResource(client, BuildKeySetUrl(mServer, mPlatform, selector), text, mHeaders,
                             static_cast<int64_t>(kMaxKeySetBytes)))
          return std::nullopt;
        return text;
      });
    }
    const int64_t now = Now();
    mReleaseVerifier = mTrustedKeySet->Verifier(now);
    if (mReleaseClock) mReleaseVerifier.SetClock(mReleaseClock);
    // An expired or missing key set must not decide anything. Passing nullopt as the current keys
    // lets remembered versions go on counting instead of looking revoked, and the empty pin list
    // brings back the built-in pins.
    const bool usable = mTrustedKeySet->Newest().mVersion > 0 && !IsExpired(mTrustedKeySet->Newest(), now);
    mInstalledVersions.SetCurrentKeys(usable ? std::optional(mReleaseVerifier.KeyIds()) : std::nullopt);
    UsePinsOfKeySet(usable ? mReleaseVerifier.AuthenticodePins() : std::vector<std::string>());
  }
  const auto affinity = mHeaders.find(Settings::kAffinityHeader);
  // Runs with or without a key set. With no affinity header the channel is cleared, so one from an
  // earlier call does not linger.
  mReleaseVerifier.SetChannel(affinity == mHeaders.end() ? std::string() : affinity->second);
}

void UpdateManager::FetchProductDescriptions(const std::map<std::string, std::vector<std::string>>& groups,
                                             const std::string& platform) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  ResourcesLimits limits;
  limits.mStop = &mResourcesStop;
  limits.mClock = [this] { return Now(); };
  // The lookup hands out pointers into mProducts, so answers are merged straight into the stored
  // descriptions. For a product that is not there it gives nullptr, and no entry is made.
  const ResourcesOutcome outcome = Morvane::UpdateManager::FetchProductDescriptions(
      mServer, mHeaders, groups, platform,
      [this](const ProductKey& key) -> ProductDescription* {
        ProductInfo* product = Find(key);
        return product ? &product->mDescription : nullptr;
      },
      limits, mReleaseVerifier);
  // A negative value means that the server asked for no pause; 0 is a request and goes on to
  // PauseServer().
  if (outcome.mRetryAfterSeconds >= 0) PauseServer(outcome.mRetryAfterSeconds);
}

// A clock that was set gives seconds itself and is not divided. Expiry, pauses and the fetch all
// read this one time, so they agree with each other.
int64_t UpdateManager::Now() const {
  return mReleaseClock ? mReleaseClock() : Platform::SystemTimeTicks() / kTicksPerSecond;
}

void UpdateManager::PauseServer(int64_t seconds) {
  const int64_t now = Now();
  // Even "0" comes from a busy server: this run asks it nothing more.
  mServerPausedUntil = now + std::max<int64_t>(seconds, 1);
  // A request of 0 seconds pauses for one second in memory and is not written, so it does not hold
  // back later runs.
  if (seconds > 0) static_cast<void>(mServerPauses.Pause(mServer, mServerPausedUntil, now));
}

// Brings the installers in line with the merged descriptions. An initialised installer is updated
// in place, and a new one is set up and announced by itself. The event for the whole list is sent
// once, after the loop, when all the entries in the range are done.
void UpdateManager::UpdateProductStatuses(Products::iterator first, Products::iterator last) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  for (auto it = first; it != last; ++it) {
    ProductInfo& product = it->second;
    const ProductDescription& d = product.mDescription;
    Installer& installer = product.mInstaller;
    if (installer.mInitialised) {
      ReadComponentInfo(product);
      const fs::path path = DownloadPath(d.mPermalink);
      // Compared with what the installer holds, not with the previous answer, so a change that
      // arrives during a busy job is still seen by the first call after it ends.
      const bool changed = d.mPermalink != installer.mInstallerUrl || path != installer.mInstallerPath;
      const uint32_t status = installer.mProductStatus;
      // In these states a job is using the address, path and digests. Changing them midway would
      // make it check one release's file against another's values.
      const bool busy = status == DownloadInProgress || status == DownloadPaused || status == DownloadInterrupted ||
                        status == InstallerStart || status == InstallInProgress;
      if (!busy) {
        installer.mSignedRole = d.mSignedRole;
        installer.mSilentSwitches = d.mInstallerArguments;
        // A release published again under the same address comes with new
        // digests; the install-time check must compare those.
        installer.mInstallerChecksum = d.mInstallerChecksum;
        installer.mInstallerSha256 = d.mInstallerSha256;
      }
      if (changed && !busy) {
        installer.mInstallerUrl = d.mPermalink;
        installer.mInstallerPath = path;
        // The earlier choice described another release's download.
        installer.mDownloadKind = Installer::DownloadKind::Undecided;
      }
      // The switches belong to the answer's release; a running job keeps its own.
      if (!busy) installer.mSilentSwitches = d.mInstallerArguments;
      // Computed on every pass, even for a busy installer, and after the fields above, so that the
      // status fits the release now described.
      ComputeStatus(product);
      const fs::path uninstaller = UninstallerPathOf(d);
      if (uninstaller != installer.mUninstallerPath) installer.mUninstallerPath = uninstaller;
    } else {
      // First time for this product: the installer takes its address, path, versions and digest
      // from the description as merged so far. The SHA-256, signer role and switches are not
      // arguments of Init and are set after it.
      installer.Init(it->first, d.mPermalink, d.mInstallerChecksum, DownloadPath(d.mPermalink), UninstallerPathOf(d),
                     InstalledVersionToCompare(d), d.mLatestVersion);
      installer.mInstallerSha256 = d.mInstallerSha256;
      installer.mSignedRole = d.mSignedRole;
      installer.mSilentSwitches = d.mInstallerArguments;
      installer.mSilent = false;
      ReadComponentInfo(product);
      EventSource<ProductChangedEvent>::Notify({it->first.mId, it->first.mType});
    }
    // No answer was merged: the server was not reached or said nothing usable.
    // An earlier run's cause is kept.
    if (d.mGetResources && d.mLatestVersion.empty() && installer.mFailure.mReason == FailureReason::None) {
      installer.mFailure = {FailureReason::ServerUnreachable};
    }
  }
  DumpProducts();
  EventSource<ProductListChangedEvent>::Notify({});
}

// Rebuilds the installer's component list from the description and the ".info" files on disk. The
// product's own folder goes before the shared one.
void UpdateManager::ReadComponentInfo(ProductInfo& product) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  Installer& installer = product.mInstaller;
  // Emptied first, as this runs on every status update and would otherwise add the same components
  // again.
  installer.mComponents.clear();
  const fs::path prefs = product.mDescription.mPrefsPath;
  const fs::path shared = fs::path(Resources::Instance()->ProgramDataFolder()) / "Morvane" / "Shared";
  for (const ResourceComponent& entry : product.mDescription.mComponents) {
    // The kind names a file: one that is not a plain name would read elsewhere.
    if (!IsSafeFileName(entry.mKind)) {
      Log()->Log(kCategory, CLog::Warning, "Component ", LogText(entry.mName),
                 " skipped: its kind is not a plain file name");
      continue;
    }
    const fs::path name = fs::path("Install") / (entry.mKind + ".info");
    boost::system::error_code error;
    fs::path file = prefs / name;
    bool inShared = false;
    // The error_code form reports a failure as "not there" instead of throwing, so an unreadable
    // folder leads on to the shared one.
    if (!fs::exists(file, error)) {
      file = shared / name;
      inShared = fs::exists(file, error);
    }
    std::string first, second;
    std::ifstream in(StreamPath(file));
    // When the file is in neither folder the stream does not open; the component is still added,
    // with an empty text in place of the second line.
    if (in) {
      std::getline(in, first);
      std::getline(in, second);
    }
    // A file with Windows line ends may leave a carriage return at the end of the line, which
    // would otherwise become part of the value.
    second.erase(std::remove(second.begin(), second.end(), '\r'), second.end());
    installer.AddComponent(entry.mPermalink, entry.mChecksum, DownloadPath(entry.mPermalink), second, entry.mHash, 0,
                           inShared, entry.mKind, entry.mName, entry.mVersion, entry.mSha256);
  }
}

void UpdateManager::DumpProducts() {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  // Leaves early because building the text for all products is wasted work when debug lines are
  // not logged.
  if (!Log()->IsEnabled(kCategory, CLog::Debug)) return;
  Log()->Log(kCategory, CLog::Debug, "  Local computed data:");
  for (const auto& [key, product] : mProducts) {
    const ProductDescription& d = product.mDescription;
    Log()->Log(kCategory, CLog::Debug, "Data for ", LogText(d.mName), ":",
               "\n  URL:            ", UrlForLog(d.mPermalink), "\n  SKU:            ", LogText(d.mId),
               "\n  Type:           ", LogText(d.mType), "\n  Local version:  ", LogText(d.mVersion),
               "\n  Latest Version: ", LogText(d.mLatestVersion),
               "\n  Installer File: ", LogText(product.mInstaller.mInstallerPath.string()),
               "\n  Status:         ", StatusName(product.mInstaller.mProductStatus));
  }
}

// Where the download of `url` is kept. The result is empty when there is no usable Downloads
// folder, so callers must expect an empty path.
fs::path UpdateManager::DownloadPath(const std::string& url) const {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  if (mDownloadFolder.empty()) return {};
  const std::string name = DownloadFileNameOf(url);
  // The name comes from the server's address, and one that is not a plain file name could lead out
  // of the Downloads folder. The download goes on under a replacement name instead of being
  // refused.
  if (!IsSafeFileName(name)) {
    const std::string safe = SafeDownloadName(url);
    Log()->Log(kCategory, CLog::Warning, "Unsafe download file name replaced by ", safe, LogVar("url", UrlForLog(url)));
    return mDownloadFolder / safe;
  }
  return mDownloadFolder / name;
}

void UpdateManager::ComputeStatus(ProductInfo& product) {
  const ProductDescription& d = product.mDescription;
  product.mInstaller.ComputeStatus(InstalledVersionToCompare(d), d.mLatestVersion);
}

// Share of installations the current release is offered to, in basis points. An unknown product,
// or a release without a share, counts as fully rolled out.
uint32_t UpdateManager::RolloutShareOf(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  const ProductInfo* product = Find(key);
  if (!product || product->mDescription.mRollout.empty()) return kFullRollout;
  // A malformed share refuses the release; counted as none offered meanwhile.
  return ParseBasisPoints(product->mDescription.mRollout).value_or(0);
}

uint32_t UpdateManager::RolloutBucketOf(const ProductKey& key) {
  MORVANE_CHECK_OWNER_THREAD(mThreadChecker);
  const ProductInfo* product = Find(key);
  if (!product) return 0;
  // Made on first need, so no id is drawn or stored before a bucket is asked for. The file lies
  // beside the installed versions; when those have no file either, the id is kept in memory only.
  if (!mInstallId) mInstallId.emplace(InstallId::FileBeside(mInstalledVersions.File()), mInstallIdRandom);
  return RolloutBucket(mInstallId->Get(), product->mDescription.mId, product->mDescription.mLatestVersion);
}

}  // namespace Morvane::UpdateManager
