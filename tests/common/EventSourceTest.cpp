/*
 * Checks how an EventSource treats repeated, null and removed listeners. Each Recorder appends its
 * own address and the event's text to a log owned by the test, so one log shows who was called and
 * how often.
 */
#include "EventSource.h"

#include <gtest/gtest.h>

#include <vector>

#include "UpdateEvents.h"

using namespace Morvane;
using Morvane::UpdateManager::ProductChangedEvent;

namespace {

// Holds a borrowed pointer, so the log must outlive the recorder; the tests declare the log first.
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
  // One removal must undo both additions, so the log stays at one entry.
  source.Notify({"sku", "soft"});
  EXPECT_EQ(log.size(), 1u);
}

TEST(EventSourceTest, EveryListenerIsCalledOnceWhateverTheOrderOfAdding) {
  for (const bool secondFirst : {false, true}) {
    SCOPED_TRACE(secondFirst ? "second added first" : "first added first");
    std::vector<std::pair<const Recorder*, std::string>> log;
    Recorder first(&log);
    Recorder second(&log);
    EventSource<ProductChangedEvent> source;
    source.AddListener(secondFirst ? &second : &first);
    source.AddListener(nullptr);  // a null entry is skipped
    source.AddListener(secondFirst ? &first : &second);
    source.Notify({"x", "soft"});
    ASSERT_EQ(log.size(), 2u);
    // Two entries with different addresses, both from the known pair, mean one call each. The
    // order of the calls is deliberately left open.
    EXPECT_NE(log[0].first, log[1].first);
    for (const auto& [listener, event] : log) {
      EXPECT_TRUE(listener == &first || listener == &second);
      EXPECT_EQ(event, "x/soft");
    }
  }
}

}  // namespace
