/*
 * Checks that a ThreadChecker belongs to the first thread that asks it, not to the one that
 * created it, and that Detach frees it for the next caller. The last two tests use the macro,
 * which aborts the process on a wrong thread, and are skipped where the checks are off.
 */
#include "ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

namespace Morvane {
namespace {

bool AskFromAnotherThread(const ThreadChecker& checker) {
  // Starts as true, so a false result can only come from the other thread's call.
  bool result = true;
  std::thread([&] { result = checker.CalledOnOwnerThread(); }).join();
  return result;
}

TEST(ThreadCheckerTest, FirstCallerOwnsTheObject) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnOwnerThread());
  EXPECT_TRUE(checker.CalledOnOwnerThread());
  EXPECT_FALSE(AskFromAnotherThread(checker));
}

TEST(ThreadCheckerTest, AnObjectCreatedElsewhereBelongsToItsFirstUser) {
  ThreadChecker checker;
  bool claimed = false;
  std::thread([&] { claimed = checker.CalledOnOwnerThread(); }).join();
  EXPECT_TRUE(claimed);
  // This thread created the checker, but the other one asked first.
  EXPECT_FALSE(checker.CalledOnOwnerThread());
}

TEST(ThreadCheckerTest, DetachHandsTheObjectToTheNextCaller) {
  ThreadChecker checker;
  ASSERT_TRUE(checker.CalledOnOwnerThread());
  checker.Detach();
  bool claimed = false;
  std::thread([&] { claimed = checker.CalledOnOwnerThread(); }).join();
  EXPECT_TRUE(claimed);
  EXPECT_FALSE(checker.CalledOnOwnerThread());
}

TEST(ThreadCheckerDeathTest, ACallFromAnotherThreadAborts) {
  if (!kThreadChecksEnabled) GTEST_SKIP() << "thread checks are off in this build";
  ThreadChecker checker;
  // The statement runs in a child process, so the abort doesn't end the test run; the pattern is
  // matched against the child's error output.
  EXPECT_DEATH(
      {
        MORVANE_CHECK_OWNER_THREAD(checker);
        std::thread([&] { MORVANE_CHECK_OWNER_THREAD(checker); }).join();
      },
      "Thread rule broken at .*ThreadCheckerTest.cpp");
}

TEST(ThreadCheckerDeathTest, TheOwnerPassesTheCheck) {
  if (!kThreadChecksEnabled) GTEST_SKIP() << "thread checks are off in this build";
  ThreadChecker checker;
  // Would abort on a wrong verdict for the owner.
  MORVANE_CHECK_OWNER_THREAD(checker);
  MORVANE_CHECK_OWNER_THREAD(checker);
  // Without this the new thread below would abort the test program.
  checker.Detach();
  std::thread([&] { MORVANE_CHECK_OWNER_THREAD(checker); }).join();
}

}  // namespace
}  // namespace Morvane
