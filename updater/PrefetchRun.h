// The background download: fetches and verifies a product's release while
// the product runs, so that its exit-time update only installs. No window,
// no display, no install, no restart.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "CommandLineParser.h"
#include "RetrySchedule.h"
#include "manager/UpdateManager.h"

namespace Morvane::Updater {

// Exit codes of a prefetch.
inline constexpr int kPrefetchDone = 0;    // fetched and confirmed, nothing to do, or another updater at work
inline constexpr int kPrefetchFailed = 1;  // the release could not be fetched or verified

// What a prefetch is built from; tests replace the engine (its signing keys)
// and keep their own priority.
struct PrefetchSetup {
  using ManagerFactory = std::function<std::unique_ptr<UpdateManager::UpdateManager>(
      const std::string& server, const UpdateManager::UpdateManager::Headers& headers)>;
  // Empty: the engine with the built-in keys.
  ManagerFactory mMakeManager;
  bool mBackgroundPriority = true;
  // The figures of the waits (the spread before the first request, the
  // resumes' back-off); empty: SystemRandomSource.
  RandomSource mRandom;
};

// Takes the product's run lock (another updater of the product holding it:
// done at once), lowers the process to background priority, waits a random
// part of a minute (unless mNoDelay), then downloads
// and verifies the release of `options` and writes its confirm file. A
// waiting exit-time run makes it stop (the partial file stays). On failure
// writes one line to `errors`. Call before any other thread starts.
int RunPrefetch(const CommandLineOptions& options, std::ostream& errors, const PrefetchSetup& setup = {});

}  // namespace Morvane::Updater
