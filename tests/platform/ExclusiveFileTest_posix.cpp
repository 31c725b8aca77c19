#include "platform/ExclusiveFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ScratchFolder.h"

using Morvane::Platform::CreateExclusiveFile;
using Morvane::Test::ScratchFolder;

namespace {

// Sets the process's umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : mPrevious(::umask(mask)) {}
  ~ScopedUmask() { ::umask(mPrevious); }

 private:
  mode_t mPrevious;
};

TEST(ExclusiveFileTest, OwnerOnlyWhateverTheUmask) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/ca.pem";
  std::string error;
  {
    ScopedUmask open(0);
    ASSERT_TRUE(CreateExclusiveFile(path, error)) << error;
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(0600));
  EXPECT_EQ(info.st_uid, ::getuid());
}

// A link planted at the name (pointing where the creator may write) is not
// followed, even when its target does not exist yet.
TEST(ExclusiveFileTest, SymbolicLinkIsNotFollowed) {
  ScratchFolder folder;
  const std::string target = folder.Path() + "/elsewhere";
  const std::string link = folder.Path() + "/ca.pem";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string error;
  EXPECT_FALSE(CreateExclusiveFile(link, error));
  EXPECT_FALSE(error.empty());
  struct stat info {};
  EXPECT_NE(::lstat(target.c_str(), &info), 0);
}

}  // namespace
