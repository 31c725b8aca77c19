/*
 * Checks the folders and names that Resources gives out, and its path helpers. The object is a
 * singleton shared by the whole process, so tests that use the instance destroy it before and
 * after, to neither inherit nor leave any state.
 */
#include "Resources.h"

#include <gtest/gtest.h>

using Morvane::Resources;

TEST(ResourcesTest, ProgramDataFolderIsTheSystemsWithoutTrailingSeparators) {
  Resources::Destroy();
  const std::string folder = Resources::Instance()->ProgramDataFolder();
  ASSERT_FALSE(folder.empty());
  // Trimming again must change nothing, which shows that no separator was left at the end.
  EXPECT_EQ(Resources::TrimSeparators(folder), folder);
  EXPECT_EQ(Resources::TrimSeparators("C:\\ProgramData\\/"), "C:\\ProgramData");
  EXPECT_EQ(Resources::Instance()->ProductName(), "common_tests");
  Resources::Destroy();
}

TEST(ResourcesTest, ResourcesFolderIsEmptyUntilDefined) {
  Resources::Destroy();
  EXPECT_EQ(Resources::Instance()->GetResourcesFolder(), "");
  Resources::Instance()->SetResourcesFolder("/tmp/res/");
  EXPECT_EQ(Resources::Instance()->GetResourcesFolder(), "/tmp/res/");
  Resources::Destroy();
}

TEST(ResourcesTest, ProductNameAndDriveLetterRules) {
  EXPECT_EQ(Resources::ProductNameOf("C:\\Program Files\\Morvane\\updater.exe"), "updater");
  // Only the last extension goes: "libmorvane.so.1" keeps its ".so".
  EXPECT_EQ(Resources::ProductNameOf("/usr/lib/libmorvane.so.1"), "libmorvane.so");
  EXPECT_EQ(Resources::ProductNameOf("noext"), "noext");
  EXPECT_EQ(Morvane::UpperCaseDriveLetter("c:\\apps\\u.exe"), "C:\\apps\\u.exe");
  EXPECT_EQ(Morvane::UpperCaseDriveLetter("d:/apps"), "D:/apps");
  EXPECT_EQ(Morvane::UpperCaseDriveLetter("\\\\server\\share\\u.exe"), "\\\\server\\share\\u.exe");
  // Without a separator after the colon the letter stays as it is.
  EXPECT_EQ(Morvane::UpperCaseDriveLetter("c:"), "c:");
}
