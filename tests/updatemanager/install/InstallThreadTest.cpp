/*
 * Checks a ring buffer by itself, then the worker thread that takes install and uninstall jobs
 * from one queue and returns them through another. The fixture owns the Installer objects; the
 * tests push pointers to them and poll Pop until the results arrive. Gates, installers that run
 * until a file appears, hold the worker at a known point, so that the queue limit and the shutdown
 * do not depend on timing. The worker is reached through a single shared instance, so TearDown
 * releases the gates and destroys it, and the next test starts with a new one.
 */
#include "install/InstallThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "Eventually.h"
#include "FakeProgram.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "install/Installer.h"

using Morvane::Test::FakeProgram;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Waits for a condition that another thread or process makes true.
bool WaitFor(const std::function<bool()>& condition) { return Morvane::Test::Eventually(condition); }

// --- The ring buffer on its own ---

TEST(SpscRingTest, HoldsOneEntryLessThanItsSlotsInOrderAcrossWrapAround) {
  // Of 129 slots 128 can be filled; the free one tells a full ring from an empty one.
  SpscRing<int, 129> ring;
  int value = 0;
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Size(), 0u);
  EXPECT_FALSE(ring.Pop(value));
  // A round pushes and pops 128 + 100 = 228 values, so the rounds start at slots 0, 99 and 69 and
  // wrap at different places. The refused pushes of -1 must leave no trace, which the values
  // popped afterwards show.
  for (int round = 0; round < 3; ++round) {  // the indices wrap around
    for (int i = 0; i < 128; ++i) EXPECT_TRUE(ring.Push(round * 1000 + i)) << i;
    EXPECT_FALSE(ring.Push(-1));
    EXPECT_FALSE(ring.Empty());
    EXPECT_EQ(ring.Size(), 128u);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(ring.Pop(value));
      EXPECT_EQ(value, round * 1000 + i);
    }
    EXPECT_EQ(ring.Size(), 28u);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(ring.Push(round * 1000 + 128 + i));
    EXPECT_FALSE(ring.Push(-1));
    EXPECT_EQ(ring.Size(), 128u);
    // 100 to 127 are left from the first fill and 128 to 227 from the second, 128 values in all.
    for (int i = 100; i < 228; ++i) {
      ASSERT_TRUE(ring.Pop(value));
      EXPECT_EQ(value, round * 1000 + i);
    }
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Size(), 0u);
  }
}

TEST(SpscRingTest, TwoThreadsPassEveryValueOnceInOrder) {
  constexpr int kCount = 200000;
  SpscRing<const int*, 129> ring;
  std::vector<int> values(kCount);
  for (int i = 0; i < kCount; ++i) values[i] = i;
  // This thread only pushes and the test's thread only pops, the one arrangement a
  // single-producer, single-consumer ring allows. With 200000 values for 128 places, both sides
  // can meet a full or an empty ring and try again.
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i)
      while (!ring.Push(&values[i])) std::this_thread::yield();
  });
  int next = 0;
  while (next < kCount) {
    const int* value = nullptr;
    if (!ring.Pop(value)) {
      std::this_thread::yield();
      continue;
    }
    // Reading through the pointer checks that the slot was published with it.
    ASSERT_EQ(*value, next);
    ++next;
  }
  producer.join();
  EXPECT_TRUE(ring.Empty());
}

// --- The worker ---

class InstallThreadTest : public ::testing::Test {
 protected:
  // The gates go first because Destroy waits for the running job, and a held installer would never
  // end. Destroying the worker here, before the members go, also keeps it from using pointers into
  // a destroyed mJobs.
  void TearDown() override {
    for (const std::string& gate : mGates) Release(gate);  // a failed test must not hang
    InstallThread::Destroy();
  }

  // An install job for a fake installer (verified, as after a download).
  Installer& InstallJob(const FakeProgram& program) {
    Installer& job = mJobs.emplace_back();
    job.mKey = ProductKey("SKU-" + std::to_string(mJobs.size()), "soft");
    job.mInstallerPath = program.Path();
    // Taken from the program file as it is now, so the file must not change before the job runs.
    job.mInstallerChecksum = ComputeFileChecksum(program.Path());
    job.mProductStatus = InstallInProgress;
    return job;
  }
  // A job with a status the worker does nothing for.
  Installer& IdleJob(uint32_t status) {
    Installer& job = mJobs.emplace_back();
    job.mInstallerPath = "/nowhere/job" + std::to_string(mJobs.size());
    job.mProductStatus = status;
    // A marker: the worker clears the text of a job it handles, so "stale" afterwards means that
    // the job was never taken up.
    job.mErrorText = "stale";
    return job;
  }
  // An installer that runs until the test releases it.
  FakeProgram Gate(const std::string& name = "gate") {
    // Recorded so that TearDown can release every gate, even when a test stops early.
    mGates.push_back(name);
    return FakeProgram::Held(mFolder / name, 0, mFolder / (name + ".release"));
  }
  void Release(const std::string& name = "gate") { mFolder.WriteFile(name + ".release", ""); }

  // Pops `count` finished jobs, in order.
  std::vector<Installer*> Collect(InstallThread* thread, size_t count) {
    std::vector<Installer*> done;
    // The result of the wait is ignored: after a timeout the caller gets what has arrived, and its
    // own comparison reports the difference. The inner loop empties the queue, so more than
    // `count` jobs can come back.
    WaitFor([&] {
      while (Installer* job = thread->Pop()) done.push_back(job);
      return done.size() >= count;
    });
    return done;
  }

  LogCapture mLog;  // first in, last out: the worker logs until TearDown
  TempFolder mFolder;
  std::deque<Installer> mJobs;  // stable addresses
  std::vector<std::string> mGates;
};

TEST_F(InstallThreadTest, RunsInstallAndUninstallJobsInOrder) {
  FakeProgram installer(mFolder / "setup", 0);
  FakeProgram uninstaller(mFolder / "uninstall", 0);
  FakeProgram failingUninstaller(mFolder / "uninstall-fails", 2);
  Installer& install = InstallJob(installer);
  install.mSilent = true;
  install.mErrorText = "from an earlier run";
  Installer& uninstall = IdleJob(UninstallInProgress);
  uninstall.mUninstallerPath = uninstaller.Path();
  uninstall.mSilent = true;
  // Exit code 2 makes this uninstall fail. The job still comes back, with its status left at
  // UninstallInProgress.
  Installer& failing = IdleJob(UninstallInProgress);
  failing.mUninstallerPath = failingUninstaller.Path();

  InstallThread* thread = InstallThread::Instance();
  ASSERT_TRUE(thread->Push(&install));
  ASSERT_TRUE(thread->Push(&uninstall));
  ASSERT_TRUE(thread->Push(&failing));

  EXPECT_EQ(Collect(thread, 3), (std::vector<Installer*>{&install, &uninstall, &failing}));
  EXPECT_EQ(install.mProductStatus, InstallComplete);
  EXPECT_EQ(install.mErrorText, "");
  EXPECT_EQ(uninstall.mProductStatus, UninstallComplete);
  EXPECT_EQ(uninstaller.RecordedArguments(), (std::vector<std::string>{"/VERYSILENT", "/NORESTART"}));
  EXPECT_EQ(failing.mProductStatus, UninstallInProgress);
  EXPECT_TRUE(failingUninstaller.WasRun());
  EXPECT_EQ(thread->Pop(), nullptr);
  EXPECT_TRUE(mLog.Contains("Start install thread"));
}

TEST_F(InstallThreadTest, PushRefusesNullSilently) {
  // Unlike a push to a full queue, this one writes no log line.
  EXPECT_FALSE(InstallThread::Instance()->Push(nullptr));
  EXPECT_FALSE(mLog.Contains("failed to be pushed"));
}

TEST_F(InstallThreadTest, QueueTakes128JobsAndRefusesThe129th) {
  FakeProgram gate = Gate();
  FakeProgram lastGate = Gate("last");
  Installer& running = InstallJob(gate);
  InstallThread* thread = InstallThread::Instance();
  ASSERT_TRUE(thread->Push(&running));
  // The first job must have left the queue before the count starts, or it would take one of the
  // 128 places.
  ASSERT_TRUE(WaitFor([&] { return gate.WasRun(); }));  // the worker is busy now

  std::vector<Installer*> queued;
  for (int i = 0; i < 127; ++i) {
    queued.push_back(&IdleJob(i % 2 ? UpToDate : DownloadPaused));
    EXPECT_TRUE(thread->Push(queued.back())) << i;
  }
  // The 128th holds the worker again, so that the result queue (128 entries
  // as well) is drained before the last result arrives.
  Installer& last = InstallJob(lastGate);
  EXPECT_TRUE(thread->Push(&last));
  Installer& refused = IdleJob(UpToDate);
  // 127 idle jobs and the second gate fill the queue, so this is the 129th waiting job.
  EXPECT_FALSE(thread->Push(&refused));
  EXPECT_EQ(
      mLog.Count("Installer command for " + refused.mInstallerPath.string() + " failed to be pushed in the queue."),
      1u);

  Release();
  // The first gate and the 127 idle jobs; after them the worker is held by the second gate and
  // adds nothing.
  std::vector<Installer*> done = Collect(thread, 128);
  Release("last");
  const std::vector<Installer*> rest = Collect(thread, 1);
  done.insert(done.end(), rest.begin(), rest.end());
  ASSERT_EQ(done.size(), 129u);
  EXPECT_EQ(done[0], &running);
  EXPECT_EQ(running.mProductStatus, InstallComplete);
  for (int i = 0; i < 127; ++i) {
    // Shifted by one, because done[0] is the job that was running.
    EXPECT_EQ(done[i + 1], queued[i]);
    // Jobs with another status come back with their status unchanged.
    EXPECT_EQ(queued[i]->mProductStatus, i % 2 ? UpToDate : DownloadPaused);
  }
  EXPECT_EQ(done[128], &last);
  EXPECT_EQ(last.mProductStatus, InstallComplete);
  EXPECT_EQ(thread->Pop(), nullptr);
  EXPECT_EQ(refused.mErrorText, "stale");  // never run
}

TEST_F(InstallThreadTest, StopFinishesTheRunningJobAndDropsTheQueue) {
  FakeProgram gate = Gate();
  FakeProgram next(mFolder / "next", 0);
  Installer& running = InstallJob(gate);
  Installer& queued = InstallJob(next);
  InstallThread* thread = InstallThread::Instance();
  ASSERT_TRUE(thread->Push(&running));
  ASSERT_TRUE(thread->Push(&queued));
  ASSERT_TRUE(WaitFor([&] { return gate.WasRun(); }));

  // Destroy blocks until the running job ends, so it needs its own thread while this one opens the
  // gate.
  std::thread stopper([] { InstallThread::Destroy(); });
  // Logged once the stop flag is set; the destructor then waits for the job.
  const bool stopping = WaitFor([&] { return mLog.Contains("Stop install thread"); });
  Release();
  stopper.join();
  // Checked only after the join: a failed assertion leaves the test at once, and destroying a
  // thread that was not joined ends the process.
  ASSERT_TRUE(stopping);

  EXPECT_FALSE(InstallThread::Exists());
  EXPECT_EQ(running.mProductStatus, InstallComplete);
  EXPECT_FALSE(next.WasRun());
  EXPECT_EQ(queued.mProductStatus, InstallInProgress);
}

TEST_F(InstallThreadTest, FailuresInsideJobsComeBackAndTheWorkerGoesOn) {
  // A damaged archive: the archive library rejects it.
  const std::string archive = mFolder.WriteFile("patch.zip", "no archive in here");
  Installer& damaged = mJobs.emplace_back();
  damaged.mKey = ProductKey("SKU-zip", "soft");
  damaged.mInstallerPath = archive;
  // The checksum matches the damaged bytes, so the job passes that check and fails at the archive
  // itself.
  damaged.mInstallerChecksum = ComputeFileChecksum(archive);
  damaged.mProductStatus = InstallInProgress;
  // A malformed confirm file: the installer counts as what its name says.
  FakeProgram setup(mFolder / "setup.exe", 0);
  mFolder.WriteFile("setup.exe.confirm", "{ \"extension\": ");
  Installer& malformed = InstallJob(setup);
  FakeProgram later(mFolder / "later", 0);
  // A plain job at the end shows that the worker outlived the failures before it.
  Installer& after = InstallJob(later);

  InstallThread* thread = InstallThread::Instance();
  for (Installer* job : {&damaged, &malformed, &after}) ASSERT_TRUE(thread->Push(job));

  EXPECT_EQ(Collect(thread, 3), (std::vector<Installer*>{&damaged, &malformed, &after}));
  EXPECT_EQ(damaged.mProductStatus, InstallError);
  EXPECT_NE(damaged.mErrorText.find(archive), std::string::npos) << damaged.mErrorText;
  EXPECT_NE(damaged.mErrorText.find("Not a ZIP archive"), std::string::npos) << damaged.mErrorText;
  EXPECT_EQ(malformed.mProductStatus, InstallComplete);
  EXPECT_EQ(after.mProductStatus, InstallComplete);
}

TEST_F(InstallThreadTest, ThousandsOfJobsComeBackOnceInOrder) {
  constexpr size_t kCount = 10000;
  const uint32_t statuses[] = {UpToDate, DownloadPaused, InstallerAvailable, Error};
  // The worker has nothing to run for these four statuses, so the test exercises the queues alone,
  // and the status expected for job i is statuses[i % 4].
  for (size_t i = 0; i < kCount; ++i) IdleJob(statuses[i % 4]);

  InstallThread* thread = InstallThread::Instance();
  size_t pushed = 0;
  size_t returned = 0;
  while (returned < kCount) {
    // At most 128 jobs in flight, so neither queue can overflow.
    while (pushed < kCount && pushed - returned < 128) ASSERT_TRUE(thread->Push(&mJobs[pushed++]));
    bool progress = false;
    // Draining the results makes room for the next pushes: with 300 pushed and 200 returned, 28
    // more may follow.
    while (Installer* job = thread->Pop()) {
      ASSERT_EQ(job, &mJobs[returned]);
      // The worker's write must be visible once the pointer is back.
      ASSERT_EQ(job->mErrorText, "") << returned;
      ASSERT_EQ(job->mProductStatus, statuses[returned % 4]);
      ++returned;
      progress = true;
    }
    // Gives the worker processor time only when a pass brought nothing back.
    if (!progress) std::this_thread::yield();
  }
  EXPECT_EQ(thread->Pop(), nullptr);
  EXPECT_FALSE(mLog.Contains("failed to be pushed"));
}

}  // namespace
