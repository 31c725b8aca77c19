#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "manager/InstallId.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::InstallId;

namespace {

bool Zeros(unsigned char* bytes, size_t count) {
  std::memset(bytes, 0, count);
  return true;
}

// A planted link, FIFO or unreadable file is refused at once with its line,
// and a new id replaces it, owner-only.
TEST(InstallIdPosixTest, PlantedOrUnreadableFileIsReplaced) {
  struct Case {
    const char* mName;
    const char* mReason;
  };
  for (const Case& c :
       {Case{"link", "is a link"}, Case{"fifo", "is not a regular file"}, Case{"unreadable", "cannot be read"}}) {
    SCOPED_TRACE(c.mName);
    if (std::string(c.mName) == "unreadable" && ::geteuid() == 0) continue;  // root reads anything
    TempFolder folder;
    const fs::path file = folder.Path() / "install-id";
    const std::string name = c.mName;
    if (name == "link") {
      fs::create_symlink("/dev/zero", file);
    } else if (name == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      folder.WriteFile("install-id", "0123456789abcdef0123456789abcdef\n");
      ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    }
    LogCapture log;
    InstallId id(file, Zeros);
    EXPECT_EQ(id.Get(), std::string(32, '0'));
    EXPECT_EQ(log.Count("Installation id file " + file.string() + " "), 1u) << log.Text();
    EXPECT_EQ(log.Count("replaced by a new id"), 1u) << log.Text();
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(TempFolder::ReadFile(file.string()), std::string(32, '0') + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A folder the id cannot be written to: an id for this run only, one line,
// and the run goes on.
TEST(InstallIdPosixTest, ReadOnlyFolderGivesAnIdForThisRunOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempFolder folder;
  const fs::path settings = folder.Path() / "settings";
  fs::create_directories(settings);
  ASSERT_EQ(::chmod(settings.c_str(), 0500), 0);
  LogCapture log;
  InstallId id(settings / "install-id", Zeros);
  EXPECT_EQ(id.Get(), std::string(32, '0'));
  EXPECT_EQ(log.Count("using one for this run only"), 1u) << log.Text();
  EXPECT_FALSE(fs::exists(settings / "install-id"));
  ::chmod(settings.c_str(), 0700);
}

}  // namespace
