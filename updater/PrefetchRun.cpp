#include "PrefetchRun.h"

#include <algorithm>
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
      : mOptions(options),
        mErrors(errors),
        mSetup(setup),
        mLock(options.mProductSku),
        mRandom(setup.mRandom ? setup.mRandom : SystemRandomSource()) {}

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
    // Nobody waits for a prefetch: a busy server may shed it first.
    UM::UpdateManager::Headers headers = {{Settings::kInteractivityHeader, Settings::kBackground}};
    const UM::UpdateManager::Headers downloadHeaders = headers;
    if (!mOptions.mAffinity.empty()) headers[Settings::kAffinityHeader] = mOptions.mAffinity;
    const std::unique_ptr<UM::UpdateManager> owned = mSetup.mMakeManager
                                                         ? mSetup.mMakeManager(server, headers)
                                                         : std::make_unique<UM::UpdateManager>("", server, headers);
    UM::UpdateManager& manager = *owned;
    manager.SetDownloadHeaders(downloadHeaders);

    const UM::ProductDescription local =
        UM::ProductDescription::Local(mOptions.mProductSku, "soft", mOptions.mInstalledVersion);
    const UM::ProductKey key{local.mId, local.mType};
    UpdateRun run(RunMode::Prefetch, !mOptions.mInstalledVersion.empty(), RunRulesOf(mOptions));
    run.UseRandomSource(mRandom);
    // Turned off by the administrator: nothing is asked of the server.
    if (const RunAction begin = run.Begin(mOptions.mProductSku); begin.mStep != RunStep::Nothing)
      return Carry(manager, key, run, begin).value_or(kPrefetchDone);
    // Products that start together do not all ask at once; an exit-time run
    // that takes over ends the wait at once.
    if (!mOptions.mNoDelay && !WaitUnlessStopped(PrefetchSpread(mRandom()))) {
      Log(CLog::Notice, "Stopped for the updater that takes over");
      return kPrefetchDone;
    }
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
          // No window waits on this thread; an exit-time run that takes over does not wait either.
          if (!WaitUnlessStopped(action.mDelay)) {
            static_cast<void>(manager.StopDownload(key));
            Log(CLog::Notice, "Stopped for the updater that takes over");
            return kPrefetchDone;
          }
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

  // Waits `delay`, in steps short enough to see an exit-time run that asks
  // to take over; false when one did.
  bool WaitUnlessStopped(std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    for (;;) {
      if (mLock.StopRequested()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, end - now));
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
  RandomSource mRandom;
};
}  // namespace

int RunPrefetch(const CommandLineOptions& options, std::ostream& errors, const PrefetchSetup& setup) {
  return Prefetch(options, errors, setup).Run();
}

}  // namespace Morvane::Updater
