#include "scanner/VersionFinder.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "PeImageWriter.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

using Morvane::Test::BuildPeImage;
using Morvane::Test::LogCapture;
using Morvane::Test::PeImageOptions;
using Morvane::Test::ScopedEnv;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Seeded into the version string before a call. Finding it afterwards proves that the finder
// didn't write the string, which an empty seed couldn't show, because an empty version can be a
// stored result.
const std::string kUntouched = "untouched";

// With withVersion false the four numbers are still handed over, but the image has no version
// resource, so a finder should report an existing file without a version.
std::string Executable(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision, bool withVersion = true) {
  PeImageOptions options;
  options.mMajor = major, options.mMinor = minor, options.mBuild = build, options.mRevision = revision;
  options.mWithVersionResource = withVersion;
  return BuildPeImage(options).mBytes;
}

// What one FindVersion call answered.
struct Answer {
  bool mFound;
  std::string mVersion;
  bool mExists;
};

// The exists flag starts as true, so a case that expects false passes only if the finder really
// writes it.
Answer Ask(const VersionFinder& finder, const std::string& before = kUntouched) {
  Answer answer{false, before, true};
  answer.mFound = finder.FindVersion(answer.mVersion, answer.mExists);
  return answer;
}

// EXPECT rather than ASSERT lets one failing part still show the other two. Failures are reported
// at these lines, which is why the table loops name their row with SCOPED_TRACE.
void ExpectAnswer(const Answer& actual, bool found, const std::string& version, bool exists) {
  EXPECT_EQ(actual.mFound, found);
  EXPECT_EQ(actual.mVersion, version);
  EXPECT_EQ(actual.mExists, exists);
}

// GoogleTest builds a new fixture object for each test, so folder, log and environment overrides
// start afresh and log counts begin at zero.
class VersionFinderTest : public ::testing::Test {
 protected:
  TempFolder mFolder;
  LogCapture mLog;
  ScopedEnv mEnv;
};

TEST_F(VersionFinderTest, FileFinderReadsVersionResource) {
  const std::string path = mFolder.WriteFile("studio.exe", Executable(1, 2, 3, 4));
  ExpectAnswer(Ask(FileVersionFinder(path)), true, "1.2.3.4", true);
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Debug, "FileVersion: Found version 1.2.3.4 for item " + path),
            1u);
  // 300 doesn't fit into 8 bits, so this shows that the parts are read as wider numbers; the zeros
  // must be printed, not dropped.
  ExpectAnswer(Ask(FileVersionFinder(mFolder.WriteFile("big.exe", Executable(300, 0, 12, 0)))), true, "300.0.12.0",
               true);
}

TEST_F(VersionFinderTest, FileFinderWithoutVersion) {
  // Exists and found are separate answers: a plain file, and even a folder, exists without having
  // a version. The text file starts with the two letters of an executable's signature, so checking
  // those alone wouldn't be enough to reject it.
  const struct {
    const char* mName;
    std::string mPath;
    bool mExists;
  } cases[] = {
      {"missing", mFolder / "missing.exe", false},
      {"missing folder", mFolder / "nowhere/studio.exe", false},
      {"no version resource", mFolder.WriteFile("plain.exe", Executable(1, 2, 3, 4, false)), true},
      {"text file", mFolder.WriteFile("readme.txt", "MZ but not really"), true},
      {"folder", mFolder.Path().string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    ExpectAnswer(Ask(FileVersionFinder(c.mPath)), false, kUntouched, c.mExists);
  }
  // Not finding a version is no event for this finder: none of the rows above may leave a log
  // line.
  EXPECT_TRUE(mLog.Lines().empty());
}

TEST_F(VersionFinderTest, FileFinderExpandsPathMacros) {
  // Points the <pf64> macro at the temporary folder, so "<pf64>/Morvane/studio.exe" resolves to
  // the file written below and not to a real program folder.
  mEnv.Set("UPDATER_FOLDER_PROGRAMFILES64", mFolder.Path().string());
  mFolder.WriteFile("Morvane/studio.exe", Executable(2, 0, 0, 1));
  const FileVersionFinder finder("<pf64>/Morvane/studio.exe");
  EXPECT_EQ(finder.Path(), mFolder.Path() / "Morvane/studio.exe");
  ExpectAnswer(Ask(finder), true, "2.0.0.1", true);
}

TEST_F(VersionFinderTest, JsonFinder) {
  // An empty version is written but doesn't count as found, whereas a missing one leaves the seed
  // in place. The number 7 comes back as the text "7". A file without a top-level version gets the
  // same warning as one with broken syntax. The brackets of the last row are balanced, so depth is
  // the sole problem there.
  const struct {
    const char* mName;
    std::string mContent;
    bool mFound;
    std::string mVersion;
    bool mWarned;
  } cases[] = {
      {"version", R"({"version": "4.1.0", "name": "Studio"})", true, "4.1.0", false},
      {"any text", R"({"version": "beta two"})", true, "beta two", false},
      {"number", R"({"version": 7})", true, "7", false},
      {"empty version is stored", R"({"version": ""})", false, "", false},
      {"no version", R"({"name": "Studio"})", false, kUntouched, true},
      {"nested version only", R"({"app": {"version": "1.0"}})", false, kUntouched, true},
      {"bad syntax", R"({"version": "1.0",})", false, kUntouched, true},
      {"empty file", "", false, kUntouched, true},
      {"nested too deep for the reader", std::string(100000, '[') + std::string(100000, ']'), false, kUntouched, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string path = mFolder.WriteFile("version.json", c.mContent);
    // The message names the path with '/' separators.
    const std::string named = boost::filesystem::path(path).generic_string();
    // Each row reuses the same file name, so earlier warnings match this text too. Only the
    // difference belongs to the current row: the second warned row sees 1 before and 2 after.
    const size_t warningsBefore = mLog.Count("Bad json syntax in file '" + named + "': ");
    ExpectAnswer(Ask(JsonVersionFinder(path)), c.mFound, c.mVersion, true);
    EXPECT_EQ(mLog.Count("Bad json syntax in file '" + named + "': ") - warningsBefore, c.mWarned ? 1u : 0u);
  }
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Debug, "JsonVersion: Found version 4.1.0 for item "), 1u);
  // Five rows expect a warning; this total also checks the channel and the level, which the count
  // inside the loop doesn't.
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Warning, "Bad json syntax in file '"), 5u);
}

TEST_F(VersionFinderTest, JsonFinderWithoutFile) {
  ExpectAnswer(Ask(JsonVersionFinder(mFolder / "absent.json")), false, kUntouched, false);
  EXPECT_TRUE(mLog.Lines().empty());
  // A folder exists but can't be read as JSON, so it warns, unlike the absent file above, which
  // stays silent.
  ExpectAnswer(Ask(JsonVersionFinder(mFolder.Path().string())), false, kUntouched, true);
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Warning, "Bad json syntax in file '"), 1u);
}

TEST(RegKeyVersionFinderTest, SplitsFullKeyAtLastSeparator) {
  // Either slash counts as a separator and the last one decides, so a mixed key splits at its
  // final backslash. A trailing separator gives an empty value name, and a key without a separator
  // is returned whole as both path and name.
  const struct {
    std::wstring mFullKey, mKeyPath, mValueName;
  } cases[] = {
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\InstallDir", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane", L"InstallDir"},
      {L"HKEY_LOCAL_MACHINE/SOFTWARE/Morvane/InstallDir", L"HKEY_LOCAL_MACHINE/SOFTWARE/Morvane", L"InstallDir"},
      {L"HKEY_CURRENT_USER\\Software/Morvane\\Dir", L"HKEY_CURRENT_USER\\Software/Morvane", L"Dir"},
      {L"HKEY_CURRENT_USER\\Software\\", L"HKEY_CURRENT_USER\\Software", L""},
      {L"InstallDir", L"InstallDir", L"InstallDir"},
  };
  for (const auto& c : cases) {
    const RegKeyVersionFinder finder(c.mFullKey, L"app.exe", L"");
    EXPECT_EQ(finder.KeyPath(), c.mKeyPath);
    EXPECT_EQ(finder.ValueName(), c.mValueName);
  }
}

// A registry stand-in pointing at an installation folder with one executable.
class RegKeyFinderTest : public VersionFinderTest {
 protected:
  // mInstall must be set before the JSON is built, since it is spliced in as the folder for both
  // roots. Below a root, a whole subkey path is one member name, and its members are the values.
  // Count is a number, so that a value of the wrong type can be asked for. The folder's non-ASCII
  // letters have to survive the finder's conversion from wide strings.
  void SetUp() override {
    mInstall = (mFolder.Path() / "Studio Ünïcode").string();
    mFolder.WriteFile("Studio Ünïcode/bin/studio.exe", Executable(5, 6, 7, 8));
    mFolder.WriteFile("Studio Ünïcode/plain.exe", Executable(5, 6, 7, 8, false));
    mEnv.Set("UPDATER_REGISTRY_FILE",
             mFolder.WriteFile("registry.json", R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Morvane\\Studio": {
                 "InstallDir": ")" + mInstall + R"(", "Count": 3}},
               "HKEY_CURRENT_USER": {"Software\\Morvane": {"Dir": ")" +
                                                    mInstall + R"("}}})"));
  }
  std::string mInstall;
};

TEST_F(RegKeyFinderTest, FindsFileBelowRegistryFolder) {
  // The file looked up is the registry folder, then the subfolder, then the file name; swapping
  // the last two asks for studio.exe/bin, which doesn't exist. A key or value that can't be
  // resolved gives exists false, just like a missing file. The last row alone reports an existing
  // file without a version.
  const struct {
    const char* mName;
    std::wstring mFullKey, mFile, mSubfolder;
    bool mFound, mExists;
  } cases[] = {
      {"with subfolder", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"studio.exe", L"bin", true,
       true},
      {"subfolder and file in one", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"bin/studio.exe",
       L"", true, true},
      {"lower-case names", L"hkey_local_machine\\software\\morvane\\studio\\installdir", L"studio.exe", L"bin", true,
       true},
      {"current user", L"HKEY_CURRENT_USER\\Software\\Morvane\\Dir", L"studio.exe", L"bin", true, true},
      {"subfolder comes before the file", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"bin",
       L"studio.exe", false, false},
      {"slashes only keep the root in the subkey", L"HKEY_LOCAL_MACHINE/SOFTWARE/Morvane/Studio/InstallDir",
       L"studio.exe", L"bin", false, false},
      {"value missing", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\Path", L"studio.exe", L"bin", false, false},
      {"value not a string", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\Count", L"studio.exe", L"", false, false},
      {"other root", L"HKEY_CLASSES_ROOT\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"studio.exe", L"bin", false, false},
      {"file missing", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"gone.exe", L"bin", false, false},
      {"file without version", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", L"plain.exe", L"", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    ExpectAnswer(Ask(RegKeyVersionFinder(c.mFullKey, c.mFile, c.mSubfolder)), c.mFound,
                 c.mFound ? "5.6.7.8" : kUntouched, c.mExists);
  }
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Debug,
                               "RegKeyVersion: Found version 5.6.7.8 for item "
                               "hkey_local_machine\\software\\morvane\\studio/installdir"),
            1u);
  EXPECT_EQ(mLog.Count("Reg Key is none of"), 0u);
}

TEST_F(RegKeyFinderTest, UnknownRootIsAnExternalError) {
  // An abbreviation, a root outside the accepted three, and a bare name whose key path is the name
  // itself.
  for (const std::wstring& key : {std::wstring(L"HKLM\\SOFTWARE\\Morvane\\Studio\\InstallDir"),
                                  std::wstring(L"HKEY_USERS\\x\\InstallDir"), std::wstring(L"InstallDir")}) {
    ExpectAnswer(Ask(RegKeyVersionFinder(key, L"studio.exe", L"bin")), false, kUntouched, false);
  }
  EXPECT_EQ(mLog.CountMessages("external", CLog::Error,
                               "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
                               " The registrykey could not be resolved."),
            3u);
}

// Answers as scripted and counts how often it was asked.
class ScriptedFinder : public VersionFinder {
 public:
  // The counter is borrowed and may be shared by several finders, so it must outlive them.
  ScriptedFinder(bool found, bool exists, std::string version, int* calls)
      : mFound(found), mExists(exists), mVersion(std::move(version)), mCalls(calls) {}
  // Writes exists on each call but the version only on success, so a failed call leaves the
  // caller's text as it was.
  bool FindVersion(std::string& version, bool& exists) const override {
    ++*mCalls;
    mSeen = version;
    exists = mExists;
    if (mFound) version = mVersion;
    return mFound;
  }
  mutable std::string mSeen;

 private:
  bool mFound, mExists;
  std::string mVersion;
  int* mCalls;
};

TEST(VersionFinderSetTest, AsksInOrderAndStopsAtFirstAnswer) {
  int calls = 0;
  VersionFinderSet set;
  auto first = std::make_unique<ScriptedFinder>(false, true, "", &calls);
  // Ownership moves into the set on the next line; this pointer stays usable for as long as the
  // set keeps the finder.
  const ScriptedFinder* firstFinder = first.get();
  set.Add(std::move(first));
  set.Add(std::make_unique<ScriptedFinder>(true, false, "2.0", &calls));
  set.Add(std::make_unique<ScriptedFinder>(true, true, "3.0", &calls));
  // The finder that answers reports exists as false, yet the set's result is true: the set doesn't
  // simply pass on the last flag it received.
  ExpectAnswer(Ask(set, "before"), true, "2.0", true);
  EXPECT_EQ(calls, 2);
  // The set replaces the caller's "before" with "unknown" ahead of asking its first finder.
  EXPECT_EQ(firstFinder->mSeen, "unknown");
  EXPECT_EQ(set.Size(), 3u);
}

TEST_F(VersionFinderTest, SetOutcomes) {
  const std::string withVersion = mFolder.WriteFile("a.exe", Executable(1, 2, 3, 4));
  const std::string withoutVersion = mFolder.WriteFile("b.exe", Executable(1, 2, 3, 4, false));
  const std::string emptyJson = mFolder.WriteFile("empty.json", R"({"version": ""})");
  const std::string missing = mFolder / "missing.exe";
  // With no version found, the text tells why: "not_installed" when nothing exists, "unknown" when
  // something does. One existing file is enough, even if a missing one is asked after it. The
  // empty JSON version overwrites the "unknown" placeholder and stays.
  const struct {
    const char* mName;
    std::vector<std::string> mFiles;  // ".json" files are asked by a JsonVersionFinder
    bool mFound;
    std::string mVersion;
    bool mExists;
  } cases[] = {
      {"empty set", {}, false, "not_installed", false},
      {"nothing exists", {missing, missing}, false, "not_installed", false},
      {"first without version, second succeeds", {withoutVersion, withVersion}, true, "1.2.3.4", true},
      {"exists without version", {missing, withoutVersion, missing}, false, "unknown", true},
      {"empty json version stays empty", {emptyJson, missing}, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    VersionFinderSet set;
    for (const std::string& file : c.mFiles) {
      if (boost::filesystem::path(file).extension() == ".json")
        set.Add(std::make_unique<JsonVersionFinder>(file));
      else
        set.Add(std::make_unique<FileVersionFinder>(file));
    }
    ExpectAnswer(Ask(set), c.mFound, c.mVersion, c.mExists);
  }
  // Four of the five rows end without a version and log this once each; the row that reaches a.exe
  // doesn't.
  EXPECT_EQ(mLog.CountMessages("update_manager", CLog::Debug, "VersionFinderSet: Didn't find any version number."), 4u);
}

}  // namespace
