// The "not before" times of busy servers, kept across runs: per server
// (however its address is spelt), never longer than a day from now, and
// forgotten once past.
#include "manager/ServerPauses.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "TempFolder.h"
#include "net/RetryAfter.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

constexpr int64_t kNow = 1445412480;
const char* const kServer = "http://127.0.0.1:8750";

class ServerPausesTest : public ::testing::Test {
 protected:
  fs::path File() const { return mFolder.Path() / "settings" / "not-before"; }
  TempFolder mFolder;
};

TEST_F(ServerPausesTest, APauseHoldsForItsServerAloneUntilItsTime) {
  ServerPauses pauses(File());
  EXPECT_EQ(pauses.PausedUntil(kServer, kNow), 0);
  ASSERT_TRUE(pauses.Pause(kServer, kNow + 3600, kNow));
  // A later run reads the same file; another spelling of the server is the same server.
  const ServerPauses later(File());
  EXPECT_EQ(later.PausedUntil(kServer, kNow + 10), kNow + 3600);
  EXPECT_EQ(later.PausedUntil("HTTP://127.1:8750/", kNow + 10), kNow + 3600);
  EXPECT_EQ(later.PausedUntil("http://127.0.0.1:8751", kNow + 10), 0);
  EXPECT_EQ(later.PausedUntil(kServer, kNow + 3600), 0);
}

TEST_F(ServerPausesTest, ALaterPauseIsKeptAndPastOnesAreDropped) {
  ServerPauses pauses(File());
  ASSERT_TRUE(pauses.Pause(kServer, kNow + 3600, kNow));
  ASSERT_TRUE(pauses.Pause(kServer, kNow + 60, kNow));
  EXPECT_EQ(pauses.PausedUntil(kServer, kNow), kNow + 3600);
  ASSERT_TRUE(pauses.Pause("http://other", kNow + 60, kNow));
  ASSERT_TRUE(pauses.Pause("http://third", kNow + 7200, kNow + 4000));
  EXPECT_EQ(TempFolder::ReadFile(File().string()), "updater-not-before-v1\nhttp://third 1445419680\n");
}

TEST_F(ServerPausesTest, NoPauseLastsLongerThanADayFromNow) {
  ServerPauses pauses(File());
  ASSERT_TRUE(pauses.Pause(kServer, kNow + 10 * kMaxRetryAfterSeconds, kNow));
  EXPECT_EQ(pauses.PausedUntil(kServer, kNow), kNow + kMaxRetryAfterSeconds);
}

// What a planted or damaged file holds counts for a day at most, or not at all.
TEST_F(ServerPausesTest, PlantedTimesAreCappedAndGarbageIgnored) {
  struct Case {
    const char* mName;
    std::string mContent;
    int64_t mUntil;
  };
  const Case cases[] = {
      {"FarFuture", "updater-not-before-v1\nhttp://127.0.0.1:8750 999999999999999999\n", kNow + kMaxRetryAfterSeconds},
      {"Ours", "updater-not-before-v1\nhttp://127.0.0.1:8750 1445416080\n", kNow + 3600},
      {"NotOurs", "something-else\nhttp://127.0.0.1:8750 1445416080\n", 0},
      {"Negative", "updater-not-before-v1\nhttp://127.0.0.1:8750 -5\n", 0},
      {"TooManyDigits", "updater-not-before-v1\nhttp://127.0.0.1:8750 99999999999999999999999\n", 0},
      {"ExtraField", "updater-not-before-v1\nhttp://127.0.0.1:8750 1445416080 x\n", 0},
      {"Huge", "updater-not-before-v1\n" + std::string(100 * 1024, '#') + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    TempFolder folder;
    const fs::path file = folder.Path() / "not-before";
    folder.WriteFile("not-before", c.mContent);
    LogCapture log;
    EXPECT_EQ(ServerPauses(file).PausedUntil(kServer, kNow), c.mUntil);
  }
}

TEST_F(ServerPausesTest, WithoutAFileNothingIsPausedOrKept) {
  ServerPauses pauses{fs::path()};
  EXPECT_FALSE(pauses.Pause(kServer, kNow + 60, kNow));
  EXPECT_EQ(pauses.PausedUntil(kServer, kNow), 0);
}

}  // namespace
