/*
 * Tests the logger through what it hands to a line sink and what it prints to the console. Most
 * tests share a fixture that replaces the single logger instance, attaches a collecting sink and
 * captures standard output while a piece of code logs. They cover thresholds, the plain, CSV and
 * coloured layouts, and logging from several threads. The last test works without the fixture, as
 * it needs the environment switches set before the logger is created.
 */
#include "CLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "ScopedEnv.h"
#include "TempFolder.h"

namespace {

// Locks while adding, because lines may arrive from several threads. The tests read mLines without
// the lock, after the logging threads have been joined.
struct Collector : ILogLineSink {
  void OnLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
  }
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

// Counts how often a value was streamed, to prove disabled calls format nothing.
struct Probe {
  mutable int* mCount;
};
// Counts through the pointer, so streaming a copy of the probe is counted too.
std::ostream& operator<<(std::ostream& out, const Probe& probe) {
  ++*probe.mCount;
  return out << "probe";
}

// A fresh logger with the environment switch cleared.
class CLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the logger is created anew, so that settings from the surrounding shell do
    // not affect the tests.
    mEnvironment.Unset("UPDATER_LOG");
    mEnvironment.Unset("UPDATER_LOG_LEVEL");
    CLog::Destroy();
    mLog = CLog::Instance();
    mLog->SetLineSink(&mSink);
  }
  // Runs before the fixture's members are destroyed, so the logger is gone before the sink it
  // points to.
  void TearDown() override { CLog::Destroy(); }

  // Turns the console on and returns what the calls in `body` printed.
  template <class F>
  std::string Console(F body) {
    // Stays on after this helper returns, so later checks in the same test see a logger with an
    // active output.
    mLog->SetConsoleOutput(true);
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
  }

  Morvane::Test::ScopedEnv mEnvironment;
  CLog* mLog = nullptr;
  Collector mSink;
};

TEST_F(CLogTest, OffByDefaultFormatsNothingAndKeepsTableEmpty) {
  int formatted = 0;
  for (int level = CLog::Debug; level <= CLog::Assert; ++level) {
    EXPECT_FALSE(mLog->IsEnabled("download", level));
    mLog->Log("download", level, Probe{&formatted});
  }
  EXPECT_EQ(formatted, 0);
  // Asking for a level or logging while everything is off must not add the category to the table.
  EXPECT_EQ(mLog->ThresholdCount(), 0u);
  EXPECT_TRUE(mSink.mLines.empty());
}

TEST_F(CLogTest, NewCategoryStartsAtWarning) {
  Console([&] {
    mLog->Log("download", CLog::Info, "dropped");
    mLog->Log("download", CLog::Warning, "kept");
  });
  ASSERT_EQ(mSink.mLines.size(), 1u);
  EXPECT_NE(mSink.mLines[0].find("kept"), std::string::npos);
  // Both calls used the same category, so there is one entry, even though one line was dropped.
  EXPECT_EQ(mLog->ThresholdCount(), 1u);
  EXPECT_FALSE(mLog->IsEnabled("download", CLog::Notice));
  mLog->SetThreshold("download", CLog::Debug);
  EXPECT_TRUE(mLog->IsEnabled("download", CLog::Debug));
}

TEST_F(CLogTest, PlainLineLayout) {
  mLog->SetColours(false);
  mLog->SetThreshold("web", CLog::Debug);
  Console([&] { mLog->Log("web", CLog::Info, " GET ", 42, ' ', LogVar("sku", std::string("a\"b"))); });
  ASSERT_EQ(mSink.mLines.size(), 1u);
  // "web" is padded to 11 characters and "info" to 7. The variable goes on a line of its own, and
  // its quote is not doubled as it would be in CSV.
  const std::regex layout(R"(\| \d{1,9} {0,8} \| T\d+ * \| web {8} \| info {3} \|  GET 42 \n\[LOG\] ## sku = a"b\n)");
  EXPECT_TRUE(std::regex_match(mSink.mLines[0], layout)) << mSink.mLines[0];
  // The time column is nine wide whatever its value.
  EXPECT_EQ(mSink.mLines[0].find(" | T"), 11u) << mSink.mLines[0];
}

TEST_F(CLogTest, LongCategoryIsNotCut) {
  mLog->SetThreshold("update_manager", CLog::Debug);
  Console([&] { mLog->Log("update_manager", CLog::Error, "x"); });
  ASSERT_EQ(mSink.mLines.size(), 1u);
  // The name has 14 characters, more than the column's 11, so it pushes the rest of the line to
  // the right.
  EXPECT_NE(mSink.mLines[0].find(" | update_manager | error   | x\n"), std::string::npos) << mSink.mLines[0];
}

TEST_F(CLogTest, CsvLineDoublesQuotes) {
  mLog->SetCsvFormat(true);
  mLog->SetThreshold("install", CLog::Debug);
  Console([&] { mLog->Log("install", CLog::Notice, "say \"hi\""); });
  ASSERT_EQ(mSink.mLines.size(), 1u);
  // Two numbers come first, then category, level and the message in quotes, with each quote inside
  // it doubled.
  const std::regex layout(R"(\d+,\d+,install,notice,"say ""hi"""\n)");
  EXPECT_TRUE(std::regex_match(mSink.mLines[0], layout)) << mSink.mLines[0];
}

TEST_F(CLogTest, ColourSequencesAroundConsoleLines) {
  mLog->SetThreshold("c", CLog::Debug);
  const std::string out = Console([&] {
    mLog->Log("c", CLog::Info, "i");
    mLog->Log("c", CLog::Warning, "w");
    mLog->Log("c", CLog::Error, "e");
  });
  const std::string& info = mSink.mLines.at(0);
  const std::string& warn = mSink.mLines.at(1);
  const std::string& err = mSink.mLines.at(2);
  // An info line has no colour of its own but is still followed by the reset. The sequences stand
  // outside the line, after its line break in the case of the reset.
  EXPECT_EQ(out, info + "\x1b[0m" + "\x1b[1;33m" + warn + "\x1b[0m" + "\x1b[1;31m" + err + "\x1b[0m");

  mLog->SetColours(false);
  // Emptied so that index 0 is the line logged without colours.
  mSink.mLines.clear();
  const std::string plain = Console([&] { mLog->Log("c", CLog::Error, "e"); });
  EXPECT_EQ(plain, mSink.mLines.at(0));
}

TEST_F(CLogTest, SinkReceivesWholeLinesFromManyThreads) {
  mLog->SetThreshold("download", CLog::Debug);
  mLog->SetColours(false);
  Console([&] {
    std::vector<std::thread> threads;
    // Each thread logs under its own category, cata to catd. No threshold is set for these, and
    // errors pass the starting level.
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i)
          mLog->Log(std::string("cat") + char('a' + t), CLog::Error, "thread ", t, " line ", i);
      });
    // Joined inside the captured body, so all output has been written before the capture ends.
    for (auto& th : threads) th.join();
  });
  // Four threads with 200 lines each. The pattern below would not match a line mixed from two
  // threads.
  ASSERT_EQ(mSink.mLines.size(), 800u);
  const std::regex layout(R"(\| \d+ +\| T\d+ +\| cat[a-d] +\| error +\| thread [0-3] line \d+\n)");
  for (const auto& line : mSink.mLines) ASSERT_TRUE(std::regex_match(line, layout)) << line;
  // The four categories of the threads and "download", which was set above.
  EXPECT_EQ(mLog->ThresholdCount(), 5u);
}

TEST(CLogEnvironmentTest, FileSwitchAppendsPlainLinesAtTheChosenLevel) {
  Morvane::Test::TempFolder folder;
  const std::string path = folder / "updater.log";
  {
    Morvane::Test::ScopedEnv environment;
    environment.Set("UPDATER_LOG", "file:" + path);
    environment.Set("UPDATER_LOG_LEVEL", "info");
    // Drops any logger left by an earlier test, so that the next Instance call starts with the
    // switches just set.
    CLog::Destroy();
    CLog::Instance()->Log("update_manager", CLog::Info, " Initialize UpdateManager");
    CLog::Instance()->Log("update_manager", CLog::Debug, "hidden");
    // The logger is destroyed before the file is read, and while the switches are still set.
    CLog::Destroy();
  }
  // Read as text: lines end in CR LF on Windows.
  std::ifstream in(path);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("| update_manager | info    |  Initialize UpdateManager\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("hidden"), std::string::npos);
  // Colours were not turned off here, yet the file must hold no escape sequences.
  EXPECT_EQ(content.find('\x1b'), std::string::npos);
}

}  // namespace
