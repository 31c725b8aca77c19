// The folder overrides of the POSIX stand-in for the Windows known folders.
#include "Resources.h"

#include <gtest/gtest.h>

#include "ScopedEnv.h"

using Morvane::Resources;

TEST(ResourcesTest, ProgramDataFolderLosesTrailingSeparators) {
  Morvane::Test::ScopedEnv environment;
  environment.Set("UPDATER_FOLDER_PROGRAMDATA", "/srv/data\\//");
  Resources::Destroy();
  EXPECT_EQ(Resources::Instance()->ProgramDataFolder(), "/srv/data");
  EXPECT_EQ(Resources::Instance()->ProductName(), "common_tests");
  Resources::Destroy();
}
