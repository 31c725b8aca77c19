#include "manager/InstalledVersions.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::InstalledVersions;

namespace {

const char kServer[] = "http://127.0.0.1:8750";

// Spellings of one server that all reach it: each must find the same record.
const char* const kSameServer[] = {
    "http://127.0.0.1:8750",   "http://127.0.0.1:8750/",     "HTTP://127.0.0.1:8750",
    "http://127.0.0.1:08750",  "http://127.1:8750",          "http://0x7f.0.0.1:8750",
    "http://2130706433:8750",  "http://user@127.0.0.1:8750", "http://u:secret@127.0.0.1:8750/",
    "http://127.0.0.1:8750/.", "http://127.0.0.1:8750/a/..", "http://127.0.0.1:8750//",
};

TEST(InstalledVersionsOriginTest, SpellingsOfOneServerShareAKey) {
  for (const char* spelling : kSameServer) EXPECT_EQ(InstalledVersions::OriginKey(spelling), kServer) << spelling;
}

TEST(InstalledVersionsOriginTest, OriginKeyTable) {
  struct Case {
    const char* mServer;
    const char* mKey;
  };
  const Case cases[] = {
      {"http://Example.COM", "http://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://example.com:0", "http://example.com:0"},
      {"http://example.com./updates/", "http://example.com/updates"},
      {"http://example.com/Updates/./v1/../v2/", "http://example.com/Updates/v2"},
      {"http://[::1]:8750/", "http://[::1]:8750"},
      {"http://[::1]", "http://[::1]"},
      {"http://LOCALHOST:8750", "http://localhost:8750"},
      {"http://a:b@c@example.com", "http://example.com"},
      {"http://example.com/path?Q=1#frag", "http://example.com/path?Q=1"},
      // Not addresses: kept as they are.
      {"http://256.1.1.1", "http://256.1.1.1"},
      {"http://127.0.0.1.2.3", "http://127.0.0.1.2.3"},
      {"http://09.1", "http://09.1"},
      {"no scheme", "no scheme"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstalledVersions::OriginKey(c.mServer), c.mKey) << c.mServer;
  // Names that resolve alike are not resolved.
  EXPECT_NE(InstalledVersions::OriginKey("http://localhost:8750"), InstalledVersions::OriginKey(kServer));
  EXPECT_NE(InstalledVersions::OriginKey("https://127.0.0.1:8750"), InstalledVersions::OriginKey(kServer));
}

TEST(InstalledVersionsTest, EverySpellingFindsTheRecordAndNoPasswordIsKept) {
  TempFolder folder;
  InstalledVersions versions(folder.Path() / "settings" / "installed-versions");
  ASSERT_TRUE(versions.Record("HTTP://user:secret@127.1:08750/", "demo", "2.0"));
  for (const char* spelling : kSameServer) EXPECT_EQ(versions.Highest(spelling, "demo"), "2.0") << spelling;
  EXPECT_EQ(versions.Highest("http://localhost:8750", "demo"), "");
  const std::string text = TempFolder::ReadFile(versions.File().string());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("user"), std::string::npos) << text;
  // A lower version under another spelling does not lower the record.
  ASSERT_TRUE(versions.Record(kServer, "demo", "1.0"));
  EXPECT_EQ(versions.Highest("http://127.0.0.1:8750/", "demo"), "2.0");
}

// A file written before the keys were normalised: its spellings are read as
// one origin, the highest version winning.
TEST(InstalledVersionsTest, OldFileKeysAreReadThroughTheSameNormalisation) {
  TempFolder folder;
  const std::string file = folder.WriteFile("installed-versions",
                                            "updater-installed-versions-v1\n"
                                            "http://u:pw@127.0.0.1:8750/ demo 2.0\n"
                                            "HTTP://127.1:8750 demo 1.5\n"
                                            "http://localhost:8750 demo 3.0\n");
  InstalledVersions versions(file);
  EXPECT_EQ(versions.Highest(kServer, "demo"), "2.0");
  EXPECT_EQ(versions.Highest("http://LOCALHOST:8750/", "demo"), "3.0");
  ASSERT_TRUE(versions.Record(kServer, "demo", "2.1"));
  const std::string text = TempFolder::ReadFile(file);
  EXPECT_EQ(text,
            "updater-installed-versions-v1\n"
            "http://127.0.0.1:8750 demo 2.1\n"
            "http://localhost:8750 demo 3.0\n");
}

TEST(InstalledVersionsTest, FileOverTheBoundCountsAsNothingWithALogLine) {
  TempFolder folder;
  const std::string file =
      folder.WriteFile("installed-versions",
                       "updater-installed-versions-v1\nhttp://127.0.0.1:8750 demo 2.0\n" + std::string(1 << 20, '#'));
  LogCapture log;
  EXPECT_EQ(InstalledVersions(file).Highest(kServer, "demo"), "");
  EXPECT_EQ(log.Count("Installed versions file " + file + " is larger than the limit; counted as nothing installed"),
            1u)
      << log.Text();
}

}  // namespace

namespace {

// A release that recalls the recorded version replaces it although it is
// lower; the recalled versions stay recorded whatever is installed later.
TEST(InstalledVersionsRecallTest, RecallReplacesTheNamedVersionAndIsKept) {
  TempFolder folder;
  InstalledVersions versions(folder.Path() / "installed-versions");
  ASSERT_TRUE(versions.Record(kServer, "demo", "2.0", {"aa"}));
  // Without a recall, or naming another version, the higher record stays.
  ASSERT_TRUE(versions.Record(kServer, "demo", "1.9.1"));
  EXPECT_EQ(versions.Highest(kServer, "demo"), "2.0");
  ASSERT_TRUE(versions.Record(kServer, "demo", "1.9.1", {}, {"2.1"}));
  EXPECT_EQ(versions.Highest(kServer, "demo"), "2.0");
  // The named version (in another spelling) is replaced.
  ASSERT_TRUE(versions.Record(kServer, "demo", "1.9.1", {"bb"}, {"2.0.0"}));
  EXPECT_EQ(versions.Highest("http://127.1:8750/", "demo"), "1.9.1");
  EXPECT_EQ(versions.Recalled(kServer, "demo"), (std::vector<std::string>{"2.1", "2.0.0"}));
  // Later installs keep the recalled versions; other products have none.
  ASSERT_TRUE(versions.Record(kServer, "demo", "2.2"));
  EXPECT_EQ(versions.Highest(kServer, "demo"), "2.2");
  EXPECT_EQ(versions.Recalled(kServer, "demo"), (std::vector<std::string>{"2.1", "2.0.0"}));
  EXPECT_TRUE(versions.Recalled(kServer, "other").empty());
  EXPECT_TRUE(versions.Recalled("http://localhost:8750", "demo").empty());
  const std::string text = TempFolder::ReadFile(versions.File().string());
  EXPECT_NE(text.find("\nrecalled http://127.0.0.1:8750 demo 2.0.0\n"), std::string::npos) << text;
}

// Recall lines are read like records: malformed ones are skipped, a recall
// alone is no installed version.
TEST(InstalledVersionsRecallTest, RecallLinesAreReadStrictly) {
  TempFolder folder;
  const std::string file = folder.WriteFile("installed-versions",
                                            "updater-installed-versions-v1\n"
                                            "recalled HTTP://127.1:8750/ demo 2.0\n"
                                            "recalled http://127.0.0.1:8750 demo\n"
                                            "recalled http://127.0.0.1:8750 demo 3.0 extra\n"
                                            "recalled http://127.0.0.1:8750 demo 4%2\n");
  InstalledVersions versions(file);
  EXPECT_EQ(versions.Recalled(kServer, "demo"), std::vector<std::string>{"2.0"});
  EXPECT_EQ(versions.Highest(kServer, "demo"), "");
}

}  // namespace
