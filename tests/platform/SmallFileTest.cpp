/*
 * Checks ReadSmallFile on real files: the size bound, an empty file, missing paths and a folder,
 * and then the text that belongs to each outcome. Bound() sets only the size limit and leaves the
 * other rules at their defaults.
 */
#include "platform/SmallFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ScratchFolder.h"

namespace stdfs = std::filesystem;
using Morvane::Platform::ReadSmallFile;
using Morvane::Platform::SmallFileRefusalText;
using Morvane::Platform::SmallFileResult;
using Morvane::Platform::SmallFileRules;
using Morvane::Test::ScratchFolder;

namespace {

SmallFileRules Bound(size_t maxBytes) {
  SmallFileRules rules;
  rules.mMaxBytes = maxBytes;
  return rules;
}

TEST(SmallFileTest, ReadsAFileUpToTheBoundAndRefusesOneByteMore) {
  ScratchFolder folder;
  // The explicit length keeps the zero byte: 4 letters, CR, LF, NUL and 3 letters make 10. All
  // must come back unchanged.
  const std::string path = folder.WriteFile("record", std::string("line\r\n\0end", 10));
  std::string content, error;
  ASSERT_EQ(ReadSmallFile(path, Bound(10), content, error), SmallFileResult::Read) << error;
  EXPECT_EQ(content, std::string("line\r\n\0end", 10));
  EXPECT_EQ(ReadSmallFile(path, Bound(9), content, error), SmallFileResult::TooLarge);
  // The string still held the ten bytes of the successful read, so this shows that a refusal
  // clears it.
  EXPECT_TRUE(content.empty());
}

TEST(SmallFileTest, EmptyFileIsRead) {
  ScratchFolder folder;
  std::string content = "stale", error;
  // A bound of 0 still admits a file of 0 bytes, and the stale text has to go.
  EXPECT_EQ(ReadSmallFile(folder.WriteFile("empty", ""), Bound(0), content, error), SmallFileResult::Read);
  EXPECT_TRUE(content.empty());
}

TEST(SmallFileTest, MissingFileAndFolderAreTold) {
  ScratchFolder folder;
  std::string content, error;
  EXPECT_EQ(ReadSmallFile(folder.Path() + "/missing", Bound(10), content, error), SmallFileResult::Missing);
  EXPECT_EQ(ReadSmallFile(folder.Path() + "/no/such/file", Bound(10), content, error), SmallFileResult::Missing);
  stdfs::create_directory(folder.Path() + "/sub");
  EXPECT_EQ(ReadSmallFile(folder.Path() + "/sub", Bound(10), content, error), SmallFileResult::NotRegular);
}

TEST(SmallFileTest, EveryRefusalHasItsOwnText) {
  // Listed by hand: a new refusal is compared with the others only once it is added here.
  const SmallFileResult refusals[] = {SmallFileResult::Missing,    SmallFileResult::Link,
                                      SmallFileResult::NotRegular, SmallFileResult::NotOwned,
                                      SmallFileResult::TooLarge,   SmallFileResult::Unreadable};
  EXPECT_STREQ(SmallFileRefusalText(SmallFileResult::Read), "");
  for (const SmallFileResult a : refusals) {
    EXPECT_STRNE(SmallFileRefusalText(a), "");
    for (const SmallFileResult b : refusals) {
      if (a != b) {
        EXPECT_STRNE(SmallFileRefusalText(a), SmallFileRefusalText(b));
      }
    }
  }
}

}  // namespace
