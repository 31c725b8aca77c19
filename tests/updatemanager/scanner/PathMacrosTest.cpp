/*
 * Checks how the macros <pf64>, <pf86>, <data> and <user> in a path are replaced by folders. Most
 * cases pass a fake lookup as the second argument, so results do not depend on the machine; the
 * last test omits it and goes through environment variables instead. A macro whose folder cannot
 * be obtained stays in the text, except that <pf64> can fall back to the SystemDrive variable,
 * which the fallback tests therefore set or unset first.
 */
#include "PathMacros.h"

#include <gtest/gtest.h>

#include <map>

#include "ScopedEnv.h"

using Morvane::KnownFolder;
using Morvane::Test::ScopedEnv;
using Morvane::UpdateManager::ExpandPathMacros;

namespace {

// Known folders of a pretend machine; absent ones cannot be obtained.
struct FakeFolders {
  std::map<KnownFolder, std::string> mFolders;
  // Returning false leaves path untouched and tells the expansion that the folder is unavailable.
  // A default FakeFolders has an empty map and so refuses every folder.
  bool operator()(KnownFolder folder, std::string& path) const {
    const auto found = mFolders.find(folder);
    if (found == mFolders.end()) return false;
    path = found->second;
    return true;
  }
};

const FakeFolders kAll{{{KnownFolder::ProgramFilesX64, "C:\\Program Files"},
                        {KnownFolder::ProgramFilesX86, "C:\\Program Files (x86)"},
                        {KnownFolder::ProgramData, "C:\\ProgramData"},
                        {KnownFolder::Profile, "C:\\Users\\ann"}}};

struct Expansion {
  const char* mName;
  std::string mText;
  std::string mExpected;
};

class PathMacrosTest : public ::testing::TestWithParam<Expansion> {};

TEST_P(PathMacrosTest, ExpandsWithEveryFolderAvailable) {
  EXPECT_EQ(ExpandPathMacros(GetParam().mText, kAll), GetParam().mExpected);
}

// A candidate runs from a "<" to the next ">" and must match a macro exactly, including case. In
// "<<pf64>" it starts at the first "<", so its inner text is "<pf64", which is no macro, and the
// whole stays. Scanning goes on after a rejected candidate, so "<name>\<pf64>" still expands its
// second part.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathMacrosTest,
    ::testing::Values(Expansion{"NoMacro", "C:\\tools\\app.exe", "C:\\tools\\app.exe"},
                      Expansion{"Pf64", "<pf64>\\Morvane\\app.exe", "C:\\Program Files\\Morvane\\app.exe"},
                      Expansion{"Pf86", "<pf86>\\app.exe", "C:\\Program Files (x86)\\app.exe"},
                      Expansion{"Data", "<data>\\Morvane", "C:\\ProgramData\\Morvane"},
                      Expansion{"User", "<user>\\prefs", "C:\\Users\\ann\\prefs"},
                      Expansion{"Several", "<data>;<user>", "C:\\ProgramData;C:\\Users\\ann"},
                      Expansion{"OtherWordKeptThenNextExpanded", "<name>\\<pf64>", "<name>\\C:\\Program Files"},
                      Expansion{"SixCharactersButNoMacro", "<pf32>\\<data>", "<pf32>\\C:\\ProgramData"},
                      Expansion{"MacrosMatchCase", "<PF64>", "<PF64>"},
                      Expansion{"LongerCandidate", "<pf64x>", "<pf64x>"},
                      Expansion{"CandidateRunsToNextClose", "<<pf64>", "<<pf64>"},
                      Expansion{"Unterminated", "<pf64", "<pf64"}, Expansion{"CloseOnly", "pf64>", "pf64>"},
                      Expansion{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.mName); });

TEST(PathMacrosFallbackTest, UnavailableFoldersLeaveMacros) {
  ScopedEnv env;
  // With this variable set, <pf64> would be expanded even without any known folder.
  env.Unset("SystemDrive");
  EXPECT_EQ(ExpandPathMacros("<pf64>|<pf86>|<data>|<user>", FakeFolders{}), "<pf64>|<pf86>|<data>|<user>");
}

TEST(PathMacrosFallbackTest, Pf64FallsBackToSystemDrive) {
  ScopedEnv env;
  env.Set("SystemDrive", "D:");
  // The drive "D:" gets "\Program Files" appended. <pf86> has no such fallback and stays.
  EXPECT_EQ(ExpandPathMacros("<pf64>\\app.exe|<pf86>", FakeFolders{}), "D:\\Program Files\\app.exe|<pf86>");
  // The known folder wins when it is there.
  EXPECT_EQ(ExpandPathMacros("<pf64>", kAll), "C:\\Program Files");
  // An empty drive counts as none; otherwise the result would be a path without a drive.
  env.Set("SystemDrive", "");
  EXPECT_EQ(ExpandPathMacros("<pf64>", FakeFolders{}), "<pf64>");
}

TEST(PathMacrosFallbackTest, InsertedFoldersAreNotExpandedAgain) {
  const FakeFolders tricky{{{KnownFolder::ProgramData, "/srv/<user>"}, {KnownFolder::Profile, "/home/ann"}}};
  // <data> becomes "/srv/<user>", and the <user> inside it stays because replacement text is not
  // scanned. Only the one from the original text becomes "/home/ann", after the slash that was
  // already there.
  EXPECT_EQ(ExpandPathMacros("<data>/<user>", tricky), "/srv/<user>//home/ann");
}

TEST(PathMacrosFallbackTest, DefaultLookupIsThePlatformOne) {
  ScopedEnv env;
  env.Set("UPDATER_FOLDER_PROGRAMFILES64", "/srv/programs");
  env.Set("UPDATER_FOLDER_PROGRAMDATA", "/srv/data");
  // Folders are inserted as they are: the slash before <data> and the one that begins "/srv/data"
  // both remain.
  EXPECT_EQ(ExpandPathMacros("<pf64>/studio/<data>"), "/srv/programs/studio//srv/data");
}

}  // namespace
