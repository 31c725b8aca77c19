/*
 * Puts links, a pipe, another user's file and unsuitable temporary folders in the way of the file
 * helpers on a POSIX system, and checks what they refuse and where the private copy ends up.
 * PlantedLink prepares the link cases, and the victim's text is read back where a write through
 * the link could have changed it. For the copy, Open and ReadAll must both succeed before Path()
 * is used, and the copy disappears with its PinnedFile. Two tests need root rights and skip
 * themselves without them.
 */
#include "platform/SecureFile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ScopedEnv.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/Process.h"

namespace stdfs = std::filesystem;
using Morvane::Platform::IsLink;
using Morvane::Platform::PinnedFile;
using Morvane::Platform::WritableFile;
using Morvane::Platform::WriteNewFile;
using Morvane::Test::ReadUtf8File;
using Morvane::Test::ScratchFolder;

namespace {

// A folder with a victim file outside the "Downloads" place and a link to it
// planted at `name` there.
struct PlantedLink {
  explicit PlantedLink(const std::string& name)
      : mVictim(mFolder.WriteFile("victim", "precious")), mLink(mFolder.Path() + "/" + name) {
    // This overload throws on failure, so no test can go on without its link.
    stdfs::create_symlink(mVictim, mLink);
  }
  // Must stay the first member: members are initialised in declaration order, and both paths below
  // are built from this folder.
  ScratchFolder mFolder;
  std::string mVictim;
  std::string mLink;
};

TEST(SecureFilePosixTest, IsLinkLooksAtTheLinkItself) {
  PlantedLink planted("setup.exe");
  EXPECT_TRUE(IsLink(planted.mLink));
  EXPECT_FALSE(IsLink(planted.mVictim));
  EXPECT_FALSE(IsLink(planted.mFolder.Path() + "/missing"));
  const std::string dangling = planted.mFolder.Path() + "/dangling";
  stdfs::create_symlink(planted.mFolder.Path() + "/nowhere", dangling);
  // A check that followed the link would find nothing and answer as for a missing file.
  EXPECT_TRUE(IsLink(dangling));
}

TEST(SecureFilePosixTest, WriteNewFileRefusesALinkEvenADanglingOne) {
  PlantedLink planted("setup.exe.confirm.0000");
  std::string error;
  EXPECT_FALSE(WriteNewFile(planted.mLink, "{}", error));
  EXPECT_EQ(ReadUtf8File(planted.mVictim), "precious");
  const std::string dangling = planted.mFolder.Path() + "/dangling";
  const std::string target = planted.mFolder.Path() + "/created-through-link";
  stdfs::create_symlink(target, dangling);
  EXPECT_FALSE(WriteNewFile(dangling, "{}", error));
  // The dangling case needs its own check: a create that follows links would succeed here and
  // leave a new file at the target, with no victim text to show the damage.
  EXPECT_FALSE(stdfs::exists(target));
}

TEST(SecureFilePosixTest, WriteNewFileIsForTheOwnerAlone) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/confirm";
  std::string error;
  ASSERT_TRUE(WriteNewFile(path, "{}", error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. A file created with 0666 under the common umask 022 would
  // come out as 0644 and fail here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Runs its test once for each opening mode, because Empty could already destroy the target in
// Open, before a single Write.
class WritableFileLinkTest : public ::testing::TestWithParam<WritableFile::Mode> {};

TEST_P(WritableFileLinkTest, LinkIsRefusedAndItsTargetUntouched) {
  PlantedLink planted("setup.exe");
  WritableFile file;
  std::string error;
  EXPECT_FALSE(file.Open(planted.mLink, GetParam(), error));
  EXPECT_EQ(error, "a link is in the file's place");
  EXPECT_FALSE(file.Write("overwritten", 11));
  EXPECT_EQ(ReadUtf8File(planted.mVictim), "precious");
}

INSTANTIATE_TEST_SUITE_P(Modes, WritableFileLinkTest,
                         ::testing::Values(WritableFile::Mode::Keep, WritableFile::Mode::Empty));

// A pipe planted in the file's place would block the writer for ever.
TEST(SecureFilePosixTest, WritableFileRefusesAPipe) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/setup.exe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  WritableFile file;
  std::string error;
  EXPECT_FALSE(file.Open(path, WritableFile::Mode::Keep, error));
  // The text matters as well as the refusal: a non-blocking open for writing also fails on a pipe
  // without a reader, but for a different reason.
  EXPECT_EQ(error, "not a regular file");
}

TEST(SecureFilePosixTest, PinnedFileRefusesALink) {
  PlantedLink planted("setup.exe");
  PinnedFile pinned;
  std::string error;
  EXPECT_FALSE(pinned.Open(planted.mLink, error));
  EXPECT_EQ(error, "a link is in the file's place");
}

// The copy that runs lies in a folder nobody else can enter, and goes with the object.
TEST(SecureFilePosixTest, PrivateCopyIsTheOwnersAloneAndRemovedAfterwards) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "installer");
  // Declared outside the block so that the path can still be looked up once the PinnedFile is
  // gone.
  std::string copy;
  {
    PinnedFile pinned;
    std::string error;
    ASSERT_TRUE(pinned.Open(path, error)) << error;
    ASSERT_TRUE(pinned.ReadAll([](const char*, size_t) {}, error)) << error;
    copy = pinned.Path();
    // Fatal, because with the download's own path here the checks below would examine the wrong
    // file and folder.
    ASSERT_NE(copy, path);
    struct stat st {};
    // lstat does not follow links, so a link standing in for the folder or the copy would fail the
    // type checks.
    ASSERT_EQ(::lstat(stdfs::path(copy).parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The owner's execute bit is needed to start the copy; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadUtf8File(copy), "installer");
  }
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_FALSE(stdfs::exists(stdfs::path(copy).parent_path()));
  EXPECT_EQ(ReadUtf8File(path), "installer");
}

}  // namespace

namespace {

TEST(SecureFilePosixTest, AnotherUsersFileIsNeverOpenedForWriting) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "theirs");
  EXPECT_FALSE(Morvane::Platform::IsOtherUsersFile(path));
  if (::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "changing owners needs root";
  EXPECT_TRUE(Morvane::Platform::IsOtherUsersFile(path));
  EXPECT_FALSE(Morvane::Platform::IsOtherUsersFile(folder.Path() + "/missing"));
  for (const WritableFile::Mode mode : {WritableFile::Mode::Keep, WritableFile::Mode::Empty}) {
    WritableFile file;
    std::string error;
    // The test only gets here with the right to change owners, normally as root, whom the mode
    // bits would not stop. The refusal therefore has to come from the ownership check, and in
    // Empty mode it has to come before the file is cut.
    EXPECT_FALSE(file.Open(path, mode, error));
    EXPECT_EQ(error, "the file belongs to another user");
  }
  EXPECT_EQ(ReadUtf8File(path), "theirs");
}

}  // namespace

namespace {

// Runs the check of a small installer and returns the private copy's path;
// "" with the error when it failed.
std::string PrivateCopyOf(const std::string& path, std::string& error, bool& copyFailed) {
  // The object ends with this function and takes the copy with it, so the returned path serves
  // only to show where the copy was.
  PinnedFile pinned;
  if (!pinned.Open(path, error)) return {};
  const bool read = pinned.ReadAll([](const char*, size_t) {}, error);
  copyFailed = pinned.CopyFailed();
  return read ? pinned.Path() : std::string();
}

// A TMPDIR that names no folder is passed over for the system's temporary folder.
TEST(SecureFilePosixTest, MissingTemporaryFolderFallsBackToTheSystemOne) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "installer");
  Morvane::Test::ScopedEnv environment;
  environment.Set("TMPDIR", folder.Path() + "/missing");
  std::string error;
  // Starts as true because PrivateCopyOf leaves it alone when Open fails; the last check then
  // fails as well.
  bool copyFailed = true;
  const std::string copy = PrivateCopyOf(path, error, copyFailed);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // path begins with the prefix. An empty path gives npos.
  EXPECT_EQ(copy.rfind("/tmp/updater-", 0), 0u) << copy << error;
  EXPECT_FALSE(copyFailed);
}

// A temporary folder mounted noexec would make every install fail: the copy
// goes where it can run. Needs the right to mount (root).
TEST(SecureFilePosixTest, NoexecTemporaryFolderIsPassedOver) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.sh", "#!/bin/sh\nexit 7\n");
  const std::string noexec = folder.Path() + "/noexec";
  stdfs::create_directory(noexec);
  if (::mount("none", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=1m") != 0) GTEST_SKIP() << "mounting needs root";
  // Declared between folder and pinned on purpose: locals are destroyed in reverse order, so the
  // pinned file is released first, then the mount, and the folder last, when it is no longer a
  // mount point.
  struct Unmount {
    ~Unmount() { ::umount(mPath.c_str()); }
    std::string mPath;
  } unmount{noexec};
  Morvane::Test::ScopedEnv environment;
  environment.Set("TMPDIR", noexec);
  std::string error;
  PinnedFile pinned;
  ASSERT_TRUE(pinned.Open(path, error)) << error;
  ASSERT_TRUE(pinned.ReadAll([](const char*, size_t) {}, error)) << error;
  EXPECT_EQ(pinned.Path().rfind(noexec, 0), std::string::npos) << pinned.Path();
  // The 7 comes from the script's own exit line, so it shows that the copy really ran and was not
  // merely placed elsewhere.
  EXPECT_EQ(Morvane::Platform::RunAndWait(pinned.Path(), {pinned.Path()}), 7);
}

}  // namespace
