/*
 * Checks which file system objects ReadSmallFile refuses, and with which result. The first test
 * plants links, a FIFO and a socket in a scratch folder, adds a device, and then reads an ordinary
 * file from the same folder, which shows that neither the folder nor the default rules cause the
 * refusals. The second gives files to other owners and compares two sets of rules. It must be able
 * to change owners and is skipped otherwise.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "ScratchFolder.h"
#include "platform/SmallFile.h"

namespace stdfs = std::filesystem;
using Morvane::Platform::ReadSmallFile;
using Morvane::Platform::SmallFileResult;
using Morvane::Platform::SmallFileRules;
using Morvane::Test::ScratchFolder;

namespace {

// What another process may plant at a path the updater reads; each must be
// refused at once, without blocking and without reading without end.
TEST(SmallFilePosixTest, PlantedThingsAreRefusedWithoutBlockingOrReadingThem) {
  ScratchFolder folder;
  const std::string genuine = folder.WriteFile("genuine", "1.0");
  struct Case {
    const char* mName;
    std::function<std::string()> mPlant;
    SmallFileResult mExpected;
  };
  // The lambdas hold references to `folder` and `genuine`, so both must outlive this table.
  // Nothing is planted while the table is built; each object appears when the loop calls mPlant.
  const Case cases[] = {
      {"link to /dev/zero",
       [&] {
         const std::string path = folder.Path() + "/zero-link";
         stdfs::create_symlink("/dev/zero", path);
         return path;
       },
       SmallFileResult::Link},
      {"link to a genuine file",
       [&] {
         // The target is the file that reads well at the end of the test, so only the link itself
         // can cause the refusal.
         const std::string path = folder.Path() + "/file-link";
         stdfs::create_symlink(genuine, path);
         return path;
       },
       SmallFileResult::Link},
      {"dangling link",
       [&] {
         // The target does not exist, yet the answer must still be Link: the link is judged before
         // its target matters.
         const std::string path = folder.Path() + "/dangling";
         stdfs::create_symlink(folder.Path() + "/nowhere", path);
         return path;
       },
       SmallFileResult::Link},
      {"FIFO",
       [&] {
         const std::string path = folder.Path() + "/fifo";
         // No process opens the write end, so a plain blocking open for reading would hang here.
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       SmallFileResult::NotRegular},
      {"character device", [] { return std::string("/dev/zero"); }, SmallFileResult::NotRegular},
      {"socket",
       [&] {
         const std::string path = folder.Path() + "/sock";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The address starts zeroed and the copy stops one byte short, which keeps the path
         // NUL-terminated.
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         // bind creates the name in the file system, and closing the descriptor does not remove
         // it.
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
         return path;
       },
       SmallFileResult::NotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // Starting with text proves that a refusal clears `content` instead of leaving it alone.
    std::string content = "stale", error;
    EXPECT_EQ(ReadSmallFile(c.mPlant(), SmallFileRules{}, content, error), c.mExpected);
    EXPECT_TRUE(content.empty());
  }
  std::string content, error;
  EXPECT_EQ(ReadSmallFile(genuine, SmallFileRules{}, content, error), SmallFileResult::Read);
  EXPECT_EQ(content, "1.0");
}

// Owned by another user: refused; owned by the administrator: only when allowed.
TEST(SmallFilePosixTest, OwnerDecides) {
  ScratchFolder folder;
  const std::string other = folder.WriteFile("other", "x");
  const std::string admin = folder.WriteFile("admin", "x");
  if (::chown(other.c_str(), 65534, 65534) != 0 || ::chown(admin.c_str(), 0, 0) != 0)
    GTEST_SKIP() << "changing owners needs root";
  std::string content, error;
  SmallFileRules user, machine;
  // The two sets of rules differ in this flag alone. It admits the administrator's file but must
  // not admit `other`.
  machine.mAdministratorMayOwn = true;
  EXPECT_EQ(ReadSmallFile(other, user, content, error), SmallFileResult::NotOwned);
  EXPECT_EQ(ReadSmallFile(other, machine, content, error), SmallFileResult::NotOwned);
  EXPECT_EQ(ReadSmallFile(admin, machine, content, error), SmallFileResult::Read);
  // Root is the current user when the tests run as root; otherwise the file is another user's.
  EXPECT_EQ(ReadSmallFile(admin, user, content, error),
            ::geteuid() == 0 ? SmallFileResult::Read : SmallFileResult::NotOwned);
}

}  // namespace
