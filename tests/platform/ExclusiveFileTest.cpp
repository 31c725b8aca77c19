/*
 * Checks that CreateExclusiveFile makes an empty regular file only where nothing exists yet. The
 * refusal cases also require a filled-in reason and an unchanged disk.
 */
#include "platform/ExclusiveFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "Utf8Files.h"

using Morvane::Platform::CreateExclusiveFile;
using Morvane::Test::ReadUtf8File;
using Morvane::Test::ScratchFolder;

namespace {

TEST(ExclusiveFileTest, CreatesANewEmptyFile) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/ca-1.pem";
  std::string error;
  ASSERT_TRUE(CreateExclusiveFile(path, error)) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Its creator can write it afterwards.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "written";
  EXPECT_EQ(ReadUtf8File(path), "written");
}

TEST(ExclusiveFileTest, RefusesWhatIsAlreadyThere) {
  ScratchFolder folder;
  const std::string file = folder.WriteFile("planted.pem", "planted");
  std::string error;
  EXPECT_FALSE(CreateExclusiveFile(file, error));
  EXPECT_FALSE(error.empty());
  // The refused call must not have truncated or replaced the earlier content.
  EXPECT_EQ(ReadUtf8File(file), "planted");

  std::filesystem::create_directory(folder.Path() + "/dir");
  // Cleared so that the text left by the first refusal cannot satisfy the second check.
  error.clear();
  EXPECT_FALSE(CreateExclusiveFile(folder.Path() + "/dir", error));
  EXPECT_FALSE(error.empty());
}

TEST(ExclusiveFileTest, MissingFolderGivesAReason) {
  ScratchFolder folder;
  std::string error;
  EXPECT_FALSE(CreateExclusiveFile(folder.Path() + "/missing/ca.pem", error));
  EXPECT_FALSE(error.empty());
  // The parent folder must not be created as a side effect of the failed call.
  EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/missing"));
}

}  // namespace
