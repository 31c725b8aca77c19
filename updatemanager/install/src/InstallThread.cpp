#include "install/InstallThread.h"

#include <chrono>
#include <exception>
#include <string>

#include "CLog.h"
#include "LogText.h"
#include "install/Installer.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "install";

// A job that ended by an unexpected exception still comes back, as a failure
// that names its cause.
void FailJob(Installer& installer, const std::string& cause) {
  CLog::Instance()->Log(kCategory, CLog::Error, "Install job failed for ", LogText(installer.mInstallerPath.string()),
                        ": ", LogText(cause));
  installer.mErrorText += "Install job failed: " + cause + "\n";
  installer.mProductStatus = InstallError;
}

}  // namespace

InstallThread::InstallThread() : mThread(&InstallThread::WorkerLoop, this) {}

InstallThread::~InstallThread() {
  mStop.exchange(true);
  CLog::Instance()->Log(kCategory, CLog::Info, "Stop install thread");
  {
    // Taken so the worker is either before its wait or inside it: the
    // notification cannot fall between its check and its wait.
    std::lock_guard<std::mutex> lock(mIdleMutex);
  }
  mIdle.notify_all();
  mThread.join();
}

bool InstallThread::Push(Installer* installer) {
  if (!installer) return false;
  if (!mJobs.Push(installer)) {
    CLog::Instance()->Log(kCategory, CLog::Error, "Installer command for ", LogText(installer->mInstallerPath.string()),
                          " failed to be pushed in the queue.");
    return false;
  }
  // Without the lock: a wake-up lost to the race only costs the idle timeout.
  mIdle.notify_one();
  return true;
}

Installer* InstallThread::Pop() {
  Installer* installer = nullptr;
  return mDone.Pop(installer) ? installer : nullptr;
}

void InstallThread::IdleWait() {
  std::unique_lock<std::mutex> lock(mIdleMutex);
  mIdle.wait_for(lock, std::chrono::milliseconds(500), [this] { return mStop.load() || !mJobs.Empty(); });
}

void InstallThread::WorkerLoop() {
  CLog::Instance()->Log(kCategory, CLog::Info, "Start install thread");
  if (mStop.load()) return;
  for (;;) {
    if (mJobs.Empty() || mStop.load()) {
      if (!mStop.load()) IdleWait();
      if (mStop.load()) return;
      continue;
    }
    Installer* installer = nullptr;
    mJobs.Pop(installer);
    if (!installer) continue;
    RunJob(*installer);
    mDone.Push(installer);  // a full result queue drops the job silently
  }
}

void InstallThread::RunJob(Installer& installer) {
  try {
    installer.mErrorText.clear();
    switch (installer.mProductStatus.load()) {
      case InstallInProgress:
        if (installer.UsesComponents() || !installer.mKindFilter.empty())
          installer.InstallComponents();
        else
          installer.InstallSingle();
        break;
      case UninstallInProgress:
        if (installer.RunUninstaller(installer.mUninstallerPath.string(), installer.mSilent))
          installer.mProductStatus = UninstallComplete;
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    FailJob(installer, e.what());
  } catch (...) {
    FailJob(installer, "unknown exception");
  }
}

}  // namespace Morvane::UpdateManager
