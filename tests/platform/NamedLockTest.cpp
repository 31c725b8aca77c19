// Locks shared between processes of the user: one holder at a time, probing
// without disturbing the holder, release at the end of the holder.
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "ScopedEnv.h"
#include "ScratchFolder.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

struct SafeNameCase {
  const char* name;
  const char* safe;
};

class SafeLockNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeLockNameTest, KeepsLettersDigitsAndDashesOnly) { EXPECT_EQ(SafeLockName(GetParam().name), GetParam().safe); }

INSTANTIATE_TEST_SUITE_P(Names, SafeLockNameTest,
                         ::testing::Values(SafeNameCase{"demo-Product2", "demo-Product2"},
                                           SafeNameCase{"de mo", "de_20mo"},
                                           // '_' is escaped too, so "a_20" and "a " stay apart.
                                           SafeNameCase{"a_20", "a_5f20"}, SafeNameCase{"../x", "_2e_2e_2fx"},
                                           SafeNameCase{"C:\\x", "C_3a_5cx"}, SafeNameCase{"\xd0\x96", "_d0_96"},
                                           SafeNameCase{"", ""}));

TEST(SafeLockNameLongTest, LongNamesAreCutButStayDistinct) {
  const std::string base(200, 'p');
  const std::string a = SafeLockName(base + "a");
  const std::string b = SafeLockName(base + "b");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."),
            std::string::npos);
  // A cut name never equals the safe name of a short one.
  EXPECT_NE(SafeLockName(std::string(64, 'q')), SafeLockName(std::string(65, 'q')).substr(0, 64));
}

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The POSIX lock files go to the scratch folder; on Windows the folder's
    // path makes the name unique to this test run.
    mEnvironment.Set("XDG_RUNTIME_DIR", mFolder.Path());
    mName = "lock-test:" + mFolder.Path();
  }

  // Runs `body` on another thread (a Windows mutex is recursive for its own thread).
  static void Elsewhere(const std::function<void()>& body) { std::thread(body).join(); }

  ScratchFolder mFolder;
  ScopedEnv mEnvironment;
  std::string mName;
};

TEST_F(NamedLockTest, OneHolderAtATime) {
  NamedLock lock(mName);
  ASSERT_TRUE(lock.IsUsable()) << lock.Error();
  EXPECT_FALSE(lock.IsHeld());
  ASSERT_TRUE(lock.TryLock());
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_FALSE(lock.IsHeldElsewhere());
  Elsewhere([&] {
    NamedLock other(mName);
    ASSERT_TRUE(other.IsUsable()) << other.Error();
    EXPECT_FALSE(other.TryLock());
    EXPECT_FALSE(other.IsHeld());
    EXPECT_TRUE(other.IsHeldElsewhere());
    // Another name is another lock.
    NamedLock unrelated(mName + "-other");
    EXPECT_TRUE(unrelated.TryLock());
  });
  // The probe above did not take the lock from its holder.
  EXPECT_TRUE(lock.IsHeld());
  lock.Unlock();
  EXPECT_FALSE(lock.IsHeld());
  Elsewhere([&] {
    NamedLock other(mName);
    EXPECT_FALSE(other.IsHeldElsewhere());
    EXPECT_TRUE(other.TryLock());
    EXPECT_TRUE(other.IsHeld());
  });
}

TEST_F(NamedLockTest, DestroyingTheHolderReleasesTheLock) {
  auto lock = std::make_unique<NamedLock>(mName);
  ASSERT_TRUE(lock->TryLock());
  Elsewhere([&] { EXPECT_TRUE(NamedLock(mName).IsHeldElsewhere()); });
  lock.reset();
  Elsewhere([&] {
    NamedLock other(mName);
    EXPECT_TRUE(other.TryLock());
  });
}

}  // namespace
