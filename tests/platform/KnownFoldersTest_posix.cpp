/*
 * Checks how GetKnownFolderPath finds folders from environment variables and the user-dirs.dirs
 * file. The fixture points HOME and XDG_CONFIG_HOME into a scratch folder, and each test then adds
 * a file or changes variables before it looks a folder up.
 */
#include "platform/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ScopedEnv.h"
#include "ScratchFolder.h"

using Morvane::GetKnownFolderPath;
using Morvane::KnownFolder;
using Morvane::Test::ScopedEnv;
using Morvane::Test::ScratchFolder;

namespace {

std::string Lookup(KnownFolder folder) {
  // If a lookup reported success without writing the path, "untouched" would show up in the
  // comparison.
  std::string path = "untouched";
  return GetKnownFolderPath(folder, path) ? path : "<none>";
}

class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mEnv.Set("HOME", mHome);
    mEnv.Set("XDG_CONFIG_HOME", mHome + "/.config");
    // Overrides set on the machine that runs the tests would otherwise win over the defaults
    // checked here.
    for (const char* name : {"UPDATER_FOLDER_DOWNLOADS", "UPDATER_FOLDER_PROFILE", "UPDATER_FOLDER_PROGRAMDATA",
                             "UPDATER_FOLDER_PROGRAMFILES64", "UPDATER_FOLDER_PROGRAMFILES86"})
      mEnv.Unset(name);
  }
  ScratchFolder mHomeFolder;
  // Must stay below mHomeFolder: members are initialized in the order of declaration, and this one
  // reads the folder's path.
  const std::string mHome = mHomeFolder.Path();
  ScopedEnv mEnv;
};

TEST_F(KnownFoldersTest, DefaultsWithoutConfiguration) {
  EXPECT_EQ(Lookup(KnownFolder::Downloads), mHome + "/Downloads");
  EXPECT_EQ(Lookup(KnownFolder::Profile), mHome);
  EXPECT_EQ(Lookup(KnownFolder::ProgramData), "/var/lib");
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX64), "/opt");
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX86), "/opt");
}

TEST_F(KnownFoldersTest, DownloadsFollowsUserDirs) {
  // std::ofstream does not create missing folders, so .config has to exist before the file is
  // written.
  mkdir((mHome + "/.config").c_str(), 0700);
  std::ofstream(mHome + "/.config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                                   << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(Lookup(KnownFolder::Downloads), mHome + "/Téléchargements");
}

// The desktop tools write "$HOME/" for a disabled folder: a Downloads setting
// that is the home folder itself means "not set".
TEST_F(KnownFoldersTest, DownloadsEqualToHomeMeansNotSet) {
  mkdir((mHome + "/.config").c_str(), 0700);
  // Each pair holds the setting with its quotes and the expected folder. "$HOME//" still counts as
  // the home folder and falls back to Downloads, while a real subfolder is returned as written, so
  // "/D/" keeps its final slash.
  const std::pair<std::string, std::string> cases[] = {
      {"\"$HOME/\"", mHome + "/Downloads"},        {"\"$HOME\"", mHome + "/Downloads"},
      {"\"$HOME//\"", mHome + "/Downloads"},       {"\"" + mHome + "/\"", mHome + "/Downloads"},
      {"\"" + mHome + "\"", mHome + "/Downloads"}, {"\"$HOME/D\"", mHome + "/D"},
      {"\"" + mHome + "/D/\"", mHome + "/D/"},
  };
  for (const auto& [setting, expected] : cases) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the lookup. Opening it again in the next round truncates the previous setting.
    std::ofstream(mHome + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=" << setting << "\n";
    EXPECT_EQ(Lookup(KnownFolder::Downloads), expected) << setting;
  }
}

TEST_F(KnownFoldersTest, OverridesWinOverEverything) {
  mEnv.Set("UPDATER_FOLDER_DOWNLOADS", "/srv/dl");
  mEnv.Set("UPDATER_FOLDER_PROFILE", "/srv/profile");
  mEnv.Set("UPDATER_FOLDER_PROGRAMDATA", "/srv/data");
  mEnv.Set("UPDATER_FOLDER_PROGRAMFILES64", "/srv/pf64");
  mEnv.Set("UPDATER_FOLDER_PROGRAMFILES86", "/srv/pf86");
  EXPECT_EQ(Lookup(KnownFolder::Downloads), "/srv/dl");
  EXPECT_EQ(Lookup(KnownFolder::Profile), "/srv/profile");
  EXPECT_EQ(Lookup(KnownFolder::ProgramData), "/srv/data");
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX64), "/srv/pf64");
  EXPECT_EQ(Lookup(KnownFolder::ProgramFilesX86), "/srv/pf86");
}

// Without HOME the user folders fail instead of yielding a path such as "/Downloads"; ProgramData
// does not depend on it and keeps its default.
TEST_F(KnownFoldersTest, NoHomeMeansNoUserFolders) {
  mEnv.Unset("HOME");
  mEnv.Unset("XDG_CONFIG_HOME");
  EXPECT_EQ(Lookup(KnownFolder::Downloads), "<none>");
  EXPECT_EQ(Lookup(KnownFolder::Profile), "<none>");
  EXPECT_EQ(Lookup(KnownFolder::ProgramData), "/var/lib");
}

}  // namespace
