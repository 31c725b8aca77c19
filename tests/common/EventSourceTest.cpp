#include "EventSource.h"

#include <gtest/gtest.h>

#include <vector>

#include "UpdateEvents.h"

using namespace Morvane;
using Morvane::UpdateManager::ProductChangedEvent;

namespace {

struct Recorder : IEventListener<ProductChangedEvent> {
  explicit Recorder(std::vector<std::pair<const Recorder*, std::string>>* log) : mLog(log) {}
  void OnEvent(const ProductChangedEvent& event) override { mLog->push_back({this, event.mId + "/" + event.mType}); }
  std::vector<std::pair<const Recorder*, std::string>>* mLog;
};

TEST(EventSourceTest, ListenerAddedTwiceIsCalledOnceAndRemovedOnce) {
  std::vector<std::pair<const Recorder*, std::string>> log;
  Recorder listener(&log);
  EventSource<ProductChangedEvent> source;
  source.AddListener(&listener);
  source.AddListener(&listener);
  source.Notify({"sku", "soft"});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].second, "sku/soft");
  source.RemoveListener(&listener);
  source.Notify({"sku", "soft"});
  EXPECT_EQ(log.size(), 1u);
}

TEST(EventSourceTest, ListenersAreCalledInAddressOrder) {
  std::vector<std::pair<const Recorder*, std::string>> log;
  Recorder pair[2] = {Recorder(&log), Recorder(&log)};
  EventSource<ProductChangedEvent> source;
  source.AddListener(&pair[1]);
  source.AddListener(&pair[0]);
  source.AddListener(nullptr);  // a null entry is skipped
  source.Notify({"x", "soft"});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].first, &pair[0]);
  EXPECT_EQ(log[1].first, &pair[1]);
}

}  // namespace
