#include "PrefetchRun.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <Poco/Exception.h>

#include "CLog.h"
#include "EngineSnapshot.h"
#include "LogText.h"
#include "ProductRunLock.h"
#include "RunPolicy.h"
#include "UpdateRun.h"
#include "UpdaterSettings.h"
#include "manager/UpdateManager.h"
#include "platform/Process.h"

namespace Morvane::Updater {

namespace UM = ::Morvane::UpdateManager;

namespace {
const char* const kCategory = "prefetch";
constexpr std::chrono::milliseconds kPollInterval(100);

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
    const UM::ProductKey key{local.mId, local.mType};
    UpdateRun run(RunMode::Prefetch, !mOptions.mInstalledVersion.empty(), RunRulesOf(mOptions));
    // Turned off by the administrator: nothing is asked of the server.
    if (const RunAction begin = run.Begin(mOptions.mProductSku); begin.mStep != RunStep::Nothing)
      return Carry(manager, key, run, begin).value_or(kPrefetchDone);
    {
      // An exit-time run that takes over must not wait for the server to answer.
      const StopWatcher watcher(mOptions.mProductSku, [&manager] { manager.StopResourcesRequests(); });
      manager.AddProduct(local);
      if (watcher.Fired()) {
        Log(CLog::Notice, "Stopped for the updater that takes over");
        return kPrefetchDone;
      }
    }
    RunAction action = run.Start(SnapshotOf(manager, key));
    for (;;) {
      if (const std::optional<int> code = Carry(manager, key, run, action)) return *code;
      if (mLock.StopRequested()) {
        // The partial file stays for the run that takes over.
        static_cast<void>(manager.StopDownload(key));
        Log(CLog::Notice, "Stopped for the updater that takes over");
        return kPrefetchDone;
      }
      std::this_thread::sleep_for(kPollInterval);
      manager.PollProducts();
      action = run.Changed(SnapshotOf(manager, key));
    }
  }

  // Carries out `action` and what the run decides on the launches it makes;
  // the exit code once the prefetch is over.
  std::optional<int> Carry(UM::UpdateManager& manager, const UM::ProductKey& key, UpdateRun& run, RunAction action) {
    for (;;) {
      switch (action.mStep) {
        case RunStep::StartDownload: {
          const int flags = action.mForce ? UM::kForceDownload : UM::kResumeDownload;
          const bool launched = manager.LaunchDownload(key, flags, UM::kWholeDownload, UM::kWholeDownload);
          action = run.Launched(launched, SnapshotOf(manager, key));
          continue;
        }
        case RunStep::ResumeLater:
          // No window waits on this thread.
          std::this_thread::sleep_for(action.mDelay);
          action = run.ResumeDue();
          continue;
        case RunStep::Skip:
          Log(CLog::Notice, action.mLogLine);
          return kPrefetchDone;
        case RunStep::Finish:
          if (action.mCause == RunCause::Confirmed)
            Log(CLog::Notice, "Release of ", LogText(key.mId), " downloaded and confirmed");
          return kPrefetchDone;
        case RunStep::Abandon:
        case RunStep::UpdateFailed:
          if (action.mDiscardDownloads)
            if (UM::ProductInfo* product = manager.FindProduct(key))
              static_cast<void>(manager.DeleteDownloadedFiles(*product));
          return Failed(Why(action, SnapshotOf(manager, key)));
        default:
          // What the window would show; a prefetch has nothing to show.
          return std::nullopt;
      }
    }
  }

  // The line's reason for a prefetch that ends with `action`.
  static std::string Why(const RunAction& action, const RunSnapshot& product) {
    switch (action.mCause) {
      case RunCause::ProductAbsent:
        return "the product is unknown to the server";
      case RunCause::NoUsableRelease:
        return "the server gave no usable release of the product";
      case RunCause::Refused:
        return "the release is refused: " + LogText(product.mRefusal);
      case RunCause::NoDownloadFolder:
        return "no usable Downloads folder";
      case RunCause::DownloadNotStarted:
        return "the download cannot start";
      case RunCause::DownloadFailed:
        return "the download failed or could not be verified";
      case RunCause::BrokeOff:
        return "the download broke off too often";
      default:
        return "the download ended unexpectedly";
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
