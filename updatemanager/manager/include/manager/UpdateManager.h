// The update engine: products, their descriptions from the resources
// server, their downloads and installs, and the events that report them.
#pragma once

#include <boost/filesystem/path.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EventSource.h"
#include "ThreadChecker.h"
#include "UpdateEvents.h"
#include "manager/InstallId.h"
#include "manager/InstalledVersions.h"
#include "manager/ProductInfo.h"
#include "manager/ServerPauses.h"
#include "model/ProductKey.h"
#include "model/ProductStatus.h"  // The statuses that GetProduct reports.
#include "net/SSLContextInitializer.h"
#include "resources/ResourcesRequest.h"
#include "resources/TrustedKeySet.h"
#include "scanner/Scanner.h"

namespace Morvane::UpdateManager {

// Flags of LaunchDownload. Forcing cancels the product's earlier download
// (deleting its files) and starts afresh; without it the launch is refused
// while a download runs or nothing is to be fetched, and a paused or
// interrupted download resumes from the bytes on disk.
inline constexpr int kResumeDownload = 0;
inline constexpr int kForceDownload = 1;
// LaunchDownload's two texts: empty, the product's whole download.
inline const std::string kWholeDownload;

// LaunchInstall's silent flag: "/VERYSILENT" "/NORESTART", or the
// installer's own interface.
inline constexpr bool kSilentInstall = true;
inline constexpr bool kInteractiveInstall = false;
// LaunchInstall's texts when empty: no extra installer arguments, the
// product's default target folder, every available component.
inline const std::string kNoInstallerArguments;
inline const std::string kDefaultTargetFolder;
inline const std::string kEveryComponent;

// Thread rules: every operation runs on one thread (the GUI's message
// thread; checked at run time, see ThreadChecker.h); events are delivered
// synchronously on it. Downloads and installs
// run elsewhere and are observed only through PollProducts and
// ProcessCompletedInstalls.
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      public Poco::Morvane::SSLContextInitializer {
 public:
  using Headers = std::map<std::string, std::string>;
  using Products = std::map<ProductKey, ProductInfo>;

  // Loads the scanner only for a non-empty path; finds the Downloads folder
  // (DownloadFolder() stays empty when there is no usable one).
  UpdateManager(const std::string& scannerDefinitionPath, const std::string& server, const Headers& headers);
  // Destroys the install thread (joining it), then the products and their downloaders.
  ~UpdateManager() override;

  using EventSource<ProductListChangedEvent>::AddListener;
  using EventSource<ProductChangedEvent>::AddListener;
  using EventSource<DownloadProgressEvent>::AddListener;
  using EventSource<InstallFinishedEvent>::AddListener;
  using EventSource<ProductListChangedEvent>::RemoveListener;
  using EventSource<ProductChangedEvent>::RemoveListener;
  using EventSource<DownloadProgressEvent>::RemoveListener;
  using EventSource<InstallFinishedEvent>::RemoveListener;

  // Merges the local fields, asks the server, updates the product's status.
  void AddProduct(const ProductDescription& local);
  // Re-reads the product (scanner or stored local fields), asks the server,
  // updates its status. False when the product is unknown.
  bool RefreshProduct(const ProductKey& key);
  // Throws std::out_of_range("invalid map<K, T> key") when absent.
  ProductInfo& GetProduct(const ProductKey& key);
  // The product of `key`; null when absent.
  [[nodiscard]] ProductInfo* FindProduct(const ProductKey& key) { return Find(key); }

  // Inserts or updates the records of `locals` and fetches their descriptions.
  void ProcessProductInfo(const std::vector<ProductDescription>& locals);
  // Recomputes the status of the records in [first, last) and announces them.
  void UpdateProductStatuses(Products::iterator first, Products::iterator last);
  // Rebuilds the installer state's components from their information files.
  // A component whose kind is not a plain file name is left out (logged).
  void ReadComponentInfo(ProductInfo& product);
  // Debug dump of every product.
  void DumpProducts();
  // The download folder joined with the file name of `url`; a name that
  // would leave the folder is replaced by a safe one. Empty without a
  // download folder.
  boost::filesystem::path DownloadPath(const std::string& url) const;

  // Starts the product's download (flags: kResumeDownload or kForceDownload;
  // texts: kWholeDownload); false without a download folder. A refused
  // release (mReleaseRefusal) is not fetched: the download fails at once and
  // the next poll reports DownloadError.
  [[nodiscard]] bool LaunchDownload(const ProductKey& key, int flags, const std::string& text1,
                                    const std::string& text2);
  // Stops the product's download and waits for its task.
  bool StopDownload(const ProductKey& key);
  // Stops the download, deletes its files and recomputes the status.
  bool CancelDownload(const ProductKey& key);
  // Removes the downloaded files and confirm files of a product.
  bool DeleteDownloadedFiles(ProductInfo& product);
  // Marks an available installer for start at the next poll, with what the
  // install is to use (kSilentInstall, kNoInstallerArguments, kDefaultTargetFolder,
  // kEveryComponent when nothing special is wanted); false for a refused release.
  [[nodiscard]] bool LaunchInstall(const ProductKey& key, bool silent, const std::string& arguments,
                                   const std::string& targetFolder, const std::string& kindFilter);
  // Turns the downloaders' and installers' progress into statuses and events.
  void PollProducts();
  // Takes finished installers back from the install thread.
  void ProcessCompletedInstalls();

  // From any thread: stops a resources request that runs (AddProduct,
  // RefreshProduct then end at once, as after a connection failure) and
  // every later one.
  void StopResourcesRequests() { mResourcesStop.Stop(); }

  // Asks the resources server about the groups (type -> identifiers).
  void FetchProductDescriptions(const std::map<std::string, std::vector<std::string>>& groups,
                                const std::string& platform);

  // Replaces the extra headers sent with every resources request.
  void SetRequestHeaders(const Headers& headers) { mHeaders = headers; }
  // Replaces the extra headers sent with every download request (from the next launch on).
  void SetDownloadHeaders(const Headers& headers) { mDownloadHeaders = headers; }
  // The time (seconds since 1970-01-01 UTC) before which the resources
  // server asked to be left alone, when it is paused: nothing was asked of it
  // then (it was paused by an earlier run), or it answered busy now. 0 when
  // it is not paused.
  int64_t ServerPausedUntil() const { return mServerPausedUntil; }
  // The user's Downloads folder; empty when there is no usable one.
  const boost::filesystem::path& DownloadFolder() const { return mDownloadFolder; }
  // Every product record, by key.
  const Products& GetProducts() const { return mProducts; }
  // Digests of the certificates allowed to sign installers, from the trusted
  // key set (empty without one, or when it names none); known once a
  // product was added.
  const std::vector<std::string>& AuthenticodePins() const { return mReleaseVerifier.AuthenticodePins(); }
  // The pins the next install is checked against.
  const PublisherPins& InstallPins() const { return *mPublisherPins; }

  // The share of installations `key`'s current release is offered to, in
  // basis points (every one when the answer names none).
  [[nodiscard]] uint32_t RolloutShareOf(const ProductKey& key);
  // This installation's bucket for `key`'s current release (RolloutBucket
  // over the installation id, which is read or made on first use).
  [[nodiscard]] uint32_t RolloutBucketOf(const ProductKey& key);

  // The log line of a look-up that finds no product: its level, and the
  // words before and after the product's identifier.
  struct MissingProductLine {
    int mLevel;
    const char* mBefore;
    const char* mAfter;
  };

 protected:
  // Replaces the built-in signing keys; for test programs only, the shipped
  // program has no way to reach it.
  void ReplaceReleaseVerifier(const ReleaseVerifier& verifier) { mReleaseVerifier = verifier; }
  // Keeps the installed versions in `file` instead of the user's settings
  // folder; for test programs only.
  void UseInstalledVersionsFile(const boost::filesystem::path& file) { mInstalledVersions = InstalledVersions(file); }
  // Draws the installation id from `random`; for test programs only.
  void UseInstallIdRandom(InstallId::RandomSource random) { mInstallIdRandom = std::move(random); }
  // Trusts key sets that follow from `anchor` (root keys as version 0) and
  // keeps the newest in `file`, whatever the build's root keys are; for test
  // programs only.
  void UseKeySetAnchor(const KeySet& anchor, const boost::filesystem::path& file) {
    mTrustedKeySet.emplace(anchor, file);
    mKeySetWalked = false;
  }
  // Keeps the servers' pauses in `file` instead of the user's settings
  // folder; for test programs only.
  void UseServerPausesFile(const boost::filesystem::path& file) { mServerPauses = ServerPauses(file); }
  // The clock key set and release expiries and server pauses are compared with; for test programs only.
  void UseReleaseClock(std::function<int64_t()> now) { mReleaseClock = std::move(now); }

 private:
  ProductInfo* Find(const ProductKey& key);
  // Seconds since 1970-01-01 UTC, by the test's clock when it set one.
  int64_t Now() const;
  // The server asked (with a busy answer) to be left alone for `seconds`:
  // kept for later runs.
  void PauseServer(int64_t seconds);
  // Walks the key sets once a run (with root keys) and sets what releases
  // are checked with: the trusted key set's release keys, the channel of
  // the affinity header.
  void PrepareReleaseCheck();
  // The installer check follows `pins` (a trusted key set's), or the
  // built-in pins when it names none.
  void UsePinsOfKeySet(const std::vector<std::string>& pins);
  // The product of `key`; null, after logging `missing` under
  // "update_manager", when there is none.
  ProductInfo* FindOrLog(const ProductKey& key, const MissingProductLine& missing);
  // The download headers and the clock, handed to `downloader` before a start.
  void UseDownloadSettings(BackgroundDownloader& downloader);
  // A refused release's download: fails without a transfer.
  void FailRefusedDownload(ProductInfo& product);
  void PollProduct(const ProductKey& key, ProductInfo& product);
  void PollDownload(const ProductKey& key, ProductInfo& product);
  RequestStop mResourcesStop;

  // False (after a log line) when a confirm file could not be written.
  bool WriteConfirmFiles(ProductInfo& product);
  // What a DownloadProgressEvent says besides the figure.
  enum class DownloadPhase { Running, Interrupted, Complete };
  void AnnounceProgress(const ProductKey& key, double progress, DownloadPhase phase);
  bool EnsureDownloadFolder(const ProductInfo& product);
  std::vector<DownloadMessage> ComponentDownloads(ProductInfo& product);
  void ComputeStatus(ProductInfo& product);

  Scanner mScanner;
  std::string mServer;
  Headers mHeaders;
  Products mProducts;
  std::string mPlatform;
  boost::filesystem::path mDownloadFolder;
  ReleaseVerifier mReleaseVerifier = ReleaseVerifier::BuiltIn();
  InstalledVersions mInstalledVersions{InstalledVersions::DefaultFile()};
  ServerPauses mServerPauses{ServerPauses::DefaultFile()};
  int64_t mServerPausedUntil = 0;
  Headers mDownloadHeaders;
  // Beside the installed versions, made on first use.
  std::optional<InstallId> mInstallId;
  InstallId::RandomSource mInstallIdRandom;
  // With root keys only: the key sets trusted.
  std::optional<TrustedKeySet> mTrustedKeySet;
  bool mKeySetWalked = false;
  // The installer check's publisher pins: the trusted key set's when it
  // carries any (the offline root keys decide them), else the built-in ones.
  // Every set made stays alive for the run: a running install points at one.
  const PublisherPins* mPublisherPins = &PublisherPins::BuiltIn();
  std::vector<std::unique_ptr<PublisherPins>> mKeySetPins;
  std::function<int64_t()> mReleaseClock;
  ThreadChecker mThreadChecker;
};

}  // namespace Morvane::UpdateManager
