/*
 * Checks that a CSingleton creates one object under concurrent first use and can be destroyed and
 * created again, and that a throwing constructor leaves nothing behind. The constructors and
 * destructor report through global counters and a flag that are not reset, so the expected values
 * hold for one run of each test per process.
 */
#include "CSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gConstructed{0};
std::atomic<int> gDestroyed{0};

class Counted : public CSingleton<Counted> {
 public:
  Counted() {
    ++gConstructed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the race window
  }
  ~Counted() override { ++gDestroyed; }
};

std::atomic<bool> gFailNext{true};
class Flaky : public CSingleton<Flaky> {
 public:
  Flaky() {
    // exchange returns the old value, so only the first construction throws and the retry
    // succeeds.
    if (gFailNext.exchange(false)) throw std::runtime_error("first construction fails");
  }
};

TEST(CSingletonTest, ConcurrentFirstUseCreatesOneInstance) {
  std::vector<std::thread> threads;
  std::vector<Counted*> seen(8, nullptr);
  // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = Counted::Instance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(gConstructed.load(), 1);
  for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(Counted::Exists());

  Counted::Destroy();
  EXPECT_EQ(gDestroyed.load(), 1);
  EXPECT_FALSE(Counted::Exists());
  Counted::Destroy();  // nothing left to delete
  EXPECT_EQ(gDestroyed.load(), 1);

  Counted::Instance();  // created anew after Destroy
  EXPECT_EQ(gConstructed.load(), 2);
  Counted::Destroy();
}

TEST(CSingletonTest, FailedConstructionLeavesNoInstanceAndIsRetried) {
  EXPECT_THROW(Flaky::Instance(), std::runtime_error);
  EXPECT_FALSE(Flaky::Exists());
  EXPECT_NE(Flaky::Instance(), nullptr);
  EXPECT_TRUE(Flaky::Exists());
}

}  // namespace
