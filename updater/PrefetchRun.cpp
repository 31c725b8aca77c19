#include "PrefetchRun.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <Poco/Exception.h>

#include "CLog.h"
#include "LogText.h"
#include "ProductRunLock.h"
#include "UpdaterSettings.h"
#include "manager/UpdateManager.h"
#include "platform/Process.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {
const char* const kCategory = "prefetch";
constexpr std::chrono::milliseconds kPollInterval(100);
// Pauses and interruptions in a row that are resumed, as in the window.
constexpr int kResumesBeforeFailing = 5;

class Prefetch {
 public:
  Prefetch(const CommandLineOptions& options, std::ostream& errors, const PrefetchSetup& setup)
      : mOptions(options), mErrors(errors), mSetup(setup), mLock(options.mProductSku) {}

  int Run() {
    if (!mLock.IsUsable()) return Failed("no lock for the product: " + mLock.Error());
    if (!mLock.TryTake()) {
      Log(CLog::Notice, "Another updater of ", LogText(mOptions.mProductSku), " is running; nothing to do");
      return kPrefetchDone;
    }
    std::string error;
    if (mSetup.mBackgroundPriority && !Platform::EnterBackgroundPriority(error))
      Log(CLog::Warning, "Background priority not fully set: ", LogText(error));
    try {
      return Fetch();
    } catch (const Poco::Exception& e) {
      // Such as a server address that cannot be parsed.
      return Failed("the release cannot be fetched: " + LogText(e.displayText()));
    } catch (const std::exception& e) {
      return Failed(std::string("the release cannot be fetched: ") + LogText(e.what()));
    }
  }

 private:
  int Fetch() {
    const std::string server = mOptions.mServer.empty() ? Settings::kDefaultServer : mOptions.mServer;
    UM::UpdateManager::Headers headers;
    if (!mOptions.mAffinity.empty()) headers[Settings::kAffinityHeader] = mOptions.mAffinity;
    const std::unique_ptr<UM::UpdateManager> owned = mSetup.mMakeManager
                                                         ? mSetup.mMakeManager(server, headers)
                                                         : std::make_unique<UM::UpdateManager>("", server, headers);
    UM::UpdateManager& manager = *owned;

    const UM::ProductDescription local =
        UM::ProductDescription::Local(mOptions.mProductSku, "soft", mOptions.mInstalledVersion);
    {
      // An exit-time run that takes over must not wait for the server to answer.
      const StopWatcher watcher(mOptions.mProductSku, [&manager] { manager.StopResourcesRequests(); });
      manager.AddProduct(local);
      if (watcher.Fired()) {
        Log(CLog::Notice, "Stopped for the updater that takes over");
        return kPrefetchDone;
      }
    }
    const UM::ProductKey key{local.mId, local.mType};
    UM::ProductInfo* product = nullptr;
    try {
      product = &manager.GetProduct(key);
    } catch (const std::out_of_range&) {
      return Failed("the product is unknown to the server");
    }
    const uint32_t status = product->mInstaller.mProductStatus;
    if (status == UM::Unknown || status == UM::Error) return Failed("the server gave no usable release of the product");
    const std::string& refusal = product->mDescription.mReleaseRefusal;
    // Up to date by the product's word, or by what an updater installed
    // before; an older release refused stays a failure.
    if (status == UM::UpToDate && (!mOptions.mInstalledVersion.empty() || refusal.empty())) return kPrefetchDone;
    if (!refusal.empty()) {
      // Whatever an earlier run left must not be installed later.
      manager.DeleteDownloadedFiles(*product);
      return Failed("the release is refused: " + LogText(refusal));
    }
    if (status == UM::InstallerAvailable) return kPrefetchDone;
    if (manager.DownloadFolder().empty()) return Failed("no usable Downloads folder");
    if (!manager.LaunchDownload(key, UM::kResumeDownload, UM::kWholeDownload, UM::kWholeDownload))
      return Failed("the download cannot start");
    return Follow(manager, key);
  }

  int Follow(UM::UpdateManager& manager, const UM::ProductKey& key) {
    int resumes = 0;
    for (;;) {
      if (mLock.StopRequested()) {
        // The partial file stays for the run that takes over.
        manager.StopDownload(key);
        Log(CLog::Notice, "Stopped for the updater that takes over");
        return kPrefetchDone;
      }
      manager.PollProducts();
      switch (manager.GetProduct(key).mInstaller.mProductStatus) {
        case UM::InstallerAvailable:
          Log(CLog::Notice, "Release of ", LogText(key.mId), " downloaded and confirmed");
          return kPrefetchDone;
        case UM::DownloadError:
        case UM::Error:
          return Failed("the download failed or could not be verified");
        case UM::DownloadPaused:
        case UM::DownloadInterrupted:
          if (resumes++ >= kResumesBeforeFailing) return Failed("the download broke off too often");
          manager.LaunchDownload(key, UM::kResumeDownload, UM::kWholeDownload, UM::kWholeDownload);
          break;
        case UM::DownloadInProgress:
          break;
        default:
          return Failed("the download ended unexpectedly");
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  int Failed(const std::string& why) {
    mErrors << "updater: prefetch of " << LogText(mOptions.mProductSku) << " failed: " << why << std::endl;
    return kPrefetchFailed;
  }

  template <typename... Parts>
  static void Log(int level, const Parts&... parts) {
    CLog::Instance()->Log(kCategory, level, parts...);
  }

  const CommandLineOptions& mOptions;
  std::ostream& mErrors;
  const PrefetchSetup& mSetup;
  ProductRunLock mLock;
};
}  // namespace

int RunPrefetch(const CommandLineOptions& options, std::ostream& errors, const PrefetchSetup& setup) {
  return Prefetch(options, errors, setup).Run();
}

}  // namespace Morvane::Updater
