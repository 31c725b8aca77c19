#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "manager/InstalledVersions.h"
#include "manager/ServerPauses.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::InstalledVersions;

namespace {

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(InstalledVersionsPosixTest, FileAndFolderAreTheUsersAlone) {
  TempFolder folder;
  const fs::path file = folder.Path() / "settings" / "installed-versions";
  const mode_t oldMask = ::umask(022);
  const bool recorded = InstalledVersions(file).Record("http://127.0.0.1:8750", "demo", "2.0");
  ::umask(oldMask);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
}

// A record planted as a link to an endless device or as a FIFO is refused at
// once with its line, and a new record replaces it.
TEST(InstalledVersionsPosixTest, PlantedLinkOrFifoIsRefusedAndReplaced) {
  struct Case {
    const char* mName;
    const char* mReason;
  };
  for (const Case& c : {Case{"link", "is a link"}, Case{"fifo", "is not a regular file"}}) {
    SCOPED_TRACE(c.mName);
    TempFolder folder;
    const fs::path file = folder.Path() / "installed-versions";
    if (std::string(c.mName) == "link")
      fs::create_symlink("/dev/zero", file);
    else
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    LogCapture log;
    InstalledVersions versions(file);
    EXPECT_EQ(versions.Highest("http://127.0.0.1:8750", "demo"), "");
    EXPECT_EQ(log.Count("Installed versions file " + file.string() + " " + c.mReason), 1u) << log.Text();
    ASSERT_TRUE(versions.Record("http://127.0.0.1:8750", "demo", "2.0"));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(versions.Highest("http://127.0.0.1:8750", "demo"), "2.0");
  }
}

// The servers' pauses are read the same careful way: a planted link or FIFO
// pauses nothing, and a new pause replaces it.
TEST(ServerPausesPosixTest, PlantedLinkOrFifoIsRefusedAndReplaced) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "fifo");
    TempFolder folder;
    const fs::path file = folder.Path() / "not-before";
    if (link)
      fs::create_symlink("/dev/zero", file);
    else
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    LogCapture log;
    Morvane::UpdateManager::ServerPauses pauses(file);
    EXPECT_EQ(pauses.PausedUntil("http://127.0.0.1:8750", 1000), 0);
    EXPECT_EQ(log.Count("Server pauses file " + file.string() + (link ? " is a link" : " is not a regular file")), 1u)
        << log.Text();
    ASSERT_TRUE(pauses.Pause("http://127.0.0.1:8750", 2000, 1000));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(pauses.PausedUntil("http://127.0.0.1:8750", 1000), 2000);
    EXPECT_EQ(ModeOf(file), 0600u);
  }
}

}  // namespace
