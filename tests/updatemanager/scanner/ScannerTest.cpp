/*
 * Feeds JSON definition files to a Scanner and checks the products, finder sets and log messages
 * that result. Loading resolves each entry against its optional macro, expands placeholders and
 * folder macros, and sorts the products; FindProduct later runs the finders stored under the
 * product's id and type and updates the stored record. Folders and registry are redirected into a
 * temporary folder through environment variables, which must be set before a definition is loaded.
 * Tests that load twice use the same scanner on purpose, to see what survives a reload.
 */
#include "scanner/Scanner.h"

#include <gtest/gtest.h>

#include "CException.h"
#include "LogCapture.h"
#include "PeImageWriter.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "platform/Utf8.h"

using Morvane::CException;
using Morvane::Platform::WideToUtf8;
using Morvane::Test::BuildPeImage;
using Morvane::Test::LogCapture;
using Morvane::Test::PeImageOptions;
using Morvane::Test::ScopedEnv;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

const char* const kCategory = "update_manager";

class ScannerTest : public ::testing::Test {
 protected:
  // Paths are already expanded when a definition has been loaded, so the folder variables have to
  // be in place before the first Load. The registry file is only named here; the test that needs
  // it writes it.
  void SetUp() override {
    mEnv.Set("UPDATER_FOLDER_PROGRAMFILES64", mFolder / "pf64");
    mEnv.Set("UPDATER_FOLDER_PROGRAMDATA", mFolder / "data");
    mEnv.Set("UPDATER_REGISTRY_FILE", mFolder / "registry.json");
  }

  // Every call overwrites the same file and loads into the same scanner. The path is kept because
  // several log messages contain it.
  bool Load(const std::string& definition) {
    mPath = mFolder.WriteFile("scanner.json", definition);
    return mScanner.LoadDefinition(mPath);
  }

  // Loads a definition made of one "scanner" array with these entries.
  bool LoadEntries(const std::string& entries, const std::string& macros = "{}") {
    // The fixed version "3" lets a test tell that an earlier load is still in effect.
    return Load(R"({"version": "3", "macros": )" + macros + R"(, "scanner": [)" + entries + "]}");
  }

  // Finds the first record with this id and type, or nullptr. The pointer refers to the scanner's
  // own list, so fetch it again after another load.
  const ProductDescription* Product(const std::string& id, const std::string& type = "soft") const {
    for (const auto& product : mScanner.Products())
      if (product.mId == id && product.mType == type) return &product;
    return nullptr;
  }

  // Each finder of a key's set as "kind:target", in order.
  std::vector<std::string> Finders(const std::string& id, const std::string& type = "soft") const {
    std::vector<std::string> described;
    const auto set = mScanner.FinderSets().find(ProductKey(id, type));
    // A key without a set gives this marker, while a set without finders gives an empty list;
    // tests rely on the difference.
    if (set == mScanner.FinderSets().end()) return {"<no set>"};
    for (size_t i = 0; i < set->second.Size(); ++i) {
      // The concrete type decides the text. A finder kind without a branch here adds nothing to
      // the list, so a new kind needs its own.
      const VersionFinder* finder = &set->second.At(i);
      if (auto json = dynamic_cast<const JsonVersionFinder*>(finder)) {
        described.push_back("json:" + json->Path().string());
      } else if (auto file = dynamic_cast<const FileVersionFinder*>(finder)) {
        described.push_back("file:" + file->Path().string());
      } else if (auto reg = dynamic_cast<const RegKeyVersionFinder*>(finder)) {
        described.push_back("regkey:" + WideToUtf8(reg->KeyPath()) + "|" + WideToUtf8(reg->ValueName()));
      }
    }
    return described;
  }

  // Bytes of an executable whose version starts with major and minor. Without the version resource
  // the file exists but has no version to read, which is how the "unknown" result is produced.
  std::string Executable(uint16_t major, uint16_t minor, bool withVersion = true) const {
    PeImageOptions options;
    options.mMajor = major, options.mMinor = minor, options.mWithVersionResource = withVersion;
    return BuildPeImage(options).mBytes;
  }

  // Members are built from top to bottom and destroyed in reverse, so the scanner goes first and
  // the folder, environment and log capture outlive it.
  TempFolder mFolder;
  ScopedEnv mEnv;
  LogCapture mLog;
  Scanner mScanner;
  std::string mPath;
};

TEST_F(ScannerTest, NewScannerIsEmpty) {
  // The platform name picks the "rules_windows" list and the "windows" member of per-platform
  // values in the tests below.
  EXPECT_EQ(mScanner.PlatformName(), "windows");
  EXPECT_FALSE(mScanner.IsLoaded());
  EXPECT_TRUE(mScanner.Products().empty());
  EXPECT_TRUE(mScanner.FinderSets().empty());
}

TEST_F(ScannerTest, ReadsVersionSelfAndMacros) {
  // The numeric id 77 becomes the text "77". The macro "a" appears twice and the later one
  // replaces the earlier, which leaves two macros and not three.
  ASSERT_TRUE(Load(R"({"version": "2024.1", "self": {"product_id": 77, "type": "tool"},
                       "macros": {"a": {"name": "first"}, "b": {"name": "B"}, "a": {"name": "second"}},
                       "scanner": []})"));
  EXPECT_EQ(mScanner.DefinitionVersion(), "2024.1");
  EXPECT_EQ(mScanner.Self(), ProductKey("77", "tool"));
  ASSERT_EQ(mScanner.Macros().size(), 2u);
  EXPECT_EQ(mScanner.Macros().at("a").get<std::string>("name"), "second");
  EXPECT_TRUE(mScanner.Products().empty());
  EXPECT_TRUE(mLog.Lines().empty());
}

// A file that is not there fails before anything is cleared, so the previous products and version
// stay usable. Compare the next test, where the file exists but cannot be parsed.
TEST_F(ScannerTest, MissingFileKeepsEverything) {
  ASSERT_TRUE(LoadEntries(R"({"sku": "A", "name": "Alpha"})"));
  const std::string missing = mFolder / "missing.json";
  EXPECT_FALSE(mScanner.LoadDefinition(missing));
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, "Could not find scanner definition file: " + missing), 1u);
  EXPECT_NE(Product("A"), nullptr);
  EXPECT_EQ(mScanner.DefinitionVersion(), "3");
}

TEST_F(ScannerTest, UnparsableFileEmptiesScanner) {
  // Gives the scanner something to lose, so that the empty results below prove it was cleared.
  ASSERT_TRUE(LoadEntries(R"({"sku": "A", "name": "Alpha"})"));
  for (const char* content : {"{\"scanner\": [", "not json", ""}) {
    EXPECT_FALSE(Load(content)) << content;
    EXPECT_TRUE(mScanner.Products().empty());
    EXPECT_TRUE(mScanner.FinderSets().empty());
    EXPECT_EQ(mScanner.DefinitionVersion(), "");
  }
  // One error for each of the three contents. The expected text stops at the opening bracket, so
  // the parser's position and wording are left open.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error,
                               " Caught exception while parsing json file " + mPath + ": " + mPath + "("),
            3u);
  // A folder is there but cannot be read as a file; no path at all cannot be opened.
  EXPECT_FALSE(mScanner.LoadDefinition(mFolder.Path()));
  EXPECT_FALSE(mScanner.LoadDefinition(""));
}

// These definitions are valid JSON, so the load returns true although no product was read. The
// version is read before the faulty part and therefore stays: "5" and "6" survive, and the third
// case has none to keep.
TEST_F(ScannerTest, MissingScannerOrBadSelfKeepsWhatWasRead) {
  const struct {
    const char* mName;
    std::string mDefinition;
    std::string mVersion;
  } cases[] = {
      {"no scanner", R"({"version": "5"})", "5"},
      {"self with both ids", R"({"version": "6", "self": {"sku": "S", "product_id": 1}, "scanner": [
          {"sku": "A", "name": "Alpha"}]})",
       "6"},
      {"self with neither", R"({"self": {"type": "tool"}, "scanner": [{"sku": "A", "name": "Alpha"}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_TRUE(Load(c.mDefinition));
    EXPECT_TRUE(mScanner.Products().empty());
    EXPECT_EQ(mScanner.DefinitionVersion(), c.mVersion);
  }
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error,
                               "'scanner' node not found in scanner definition file: No such node (scanner)"),
            1u);
  // A bad "self" ends the load before the entries are read and is logged under the same heading as
  // a missing "scanner" node, hence two of these for the two bad cases.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error,
                               "'scanner' node not found in scanner definition file: product requires product_id "
                               "(int) OR sku (string)."),
            2u);
}

TEST_F(ScannerTest, IdentificationRules) {
  // Exactly one of sku and product_id must remain after the macro is applied. "SKU-3" is rejected
  // because its macro adds a product_id. An id that does not convert to a number, "many", counts
  // as absent, so that entry is accepted by its sku. A rejected entry does not stop the ones after
  // it.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "SKU-1", "name": "By sku"},
      {"product_id": 42, "name": "By id", "type": "plugin"},
      {"product_id": "43", "name": "Id as text"},
      {"sku": "X", "product_id": 1, "name": "Both"},
      {"name": "Neither"},
      {"product_id": "many", "sku": "SKU-2", "name": "Id does not convert"},
      {"macro": "withId", "sku": "SKU-3", "name": "Both through macro"},
      {"macro": "withId", "name": "Id from macro"},
      "not an object",
      {"sku": "SKU-4", "name": "Still read"})",
                          R"({"withId": {"product_id": 900}})"));
  std::vector<ProductKey> keys;
  for (const auto& product : mScanner.Products()) keys.push_back(ProductKey(product.mId, product.mType));
  // Products are ordered by id as text, not by file position: "900" comes before "SKU-1", which
  // was first in the file.
  const std::vector<ProductKey> expected = {{"42", "plugin"},  {"43", "soft"},    {"900", "soft"},
                                            {"SKU-1", "soft"}, {"SKU-2", "soft"}, {"SKU-4", "soft"}};
  EXPECT_EQ(keys, expected);
  const std::string rule = "': product requires product_id (int) OR sku (string).";
  // The empty name stands for the entry that is a plain string and has no name to report. The
  // closing quote in the rule text keeps "Both" from also matching "Both through macro".
  for (const char* name : {"Both", "Neither", "Both through macro", ""}) {
    EXPECT_EQ(
        mLog.CountMessages(kCategory, CLog::Warning, std::string("Bad scanner definition for product '") + name + rule),
        1u)
        << name;
  }
}

TEST_F(ScannerTest, NameIsRequired) {
  // Only "B" gets a name, from its macro. "A" has no macro, and the macro of "C" has no name,
  // which makes the two warnings below.
  ASSERT_TRUE(LoadEntries(R"({"sku": "A"}, {"sku": "B", "macro": "named"}, {"sku": "C", "macro": "nameless"})",
                          R"({"named": {"name": "From macro"}, "nameless": {"type": "x"}})"));
  ASSERT_EQ(mScanner.Products().size(), 1u);
  EXPECT_EQ(mScanner.Products()[0].mName, "From macro");
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, "Bad scanner definition for product '': No such node (name)"),
            2u);
}

// Unlike a bad entry, which is skipped with a warning, an unknown macro is logged and thrown, so
// callers of LoadDefinition must expect a CException besides the false result.
TEST_F(ScannerTest, UnknownMacroAbandonsTheLoad) {
  try {
    LoadEntries(R"({"sku": "A", "name": "Alpha"}, {"sku": "B", "name": "Beta", "macro": "ghost"})");
    FAIL() << "no exception";
  } catch (const CException& e) {
    // rfind with position 0 is a prefix test; further text may follow the message.
    EXPECT_EQ(std::string(e.what()).rfind("Scanner definition file: Unknown macro ghost", 0), 0u) << e.what();
  }
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error, "Scanner definition file: Unknown macro ghost"), 1u);
}

TEST_F(ScannerTest, AbandonedLoadKeepsAcceptedEntriesSearchable) {
  // The accepted entries come unsorted, C, A, B, so the lookups below also cover a search that
  // depends on key order. E stands after the failing entry and is never read.
  EXPECT_THROW(LoadEntries(R"({"sku": "C", "name": "c"}, {"sku": "A", "name": "a"}, {"sku": "B", "name": "b"},
                              {"sku": "D", "name": "d", "macro": "ghost"}, {"sku": "E", "name": "e"})"),
               CException);
  ASSERT_EQ(mScanner.Products().size(), 3u);
  const std::pair<const char*, const char*> accepted[] = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
  for (const auto& [id, name] : accepted) EXPECT_EQ(mScanner.FindProduct(ProductKey(id, "soft")).mName, name) << id;
  // A key that is not there yields a fresh record, recognised by its empty name.
  EXPECT_EQ(mScanner.FindProduct(ProductKey("E", "soft")).mName, "");
}

// 100000 open brackets are far beyond the limit of 512 levels. The reader has to stop with an
// ordinary parse error, since following such nesting by recursion could exhaust the stack.
TEST_F(ScannerTest, NestingTooDeepForTheReaderIsAParseError) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Load(R"({"scanner": [], "x": )" + deep + "}"));
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error,
                               " Caught exception while parsing json file " + mPath + ": " + mPath +
                                   "(1): nesting deeper than 512 levels"),
            1u);
}

TEST_F(ScannerTest, MacroSuppliesIdentityNameAndRules) {
  // The entry's own type "trial" wins over the macro's "soft", while everything else comes from
  // the macro. An empty macro name means no macro and is not an unknown one.
  ASSERT_TRUE(LoadEntries(R"({"macro": "studio", "type": "trial"}, {"macro": "", "sku": "Plain", "name": "P"})",
                          R"({"studio": {"sku": "STUDIO", "name": "Studio", "type": "soft",
                               "get_resources": false, "macARM_patch_needed": true,
                               "rules": [{"file": "<pf64>/Studio/studio.exe"}]}})"));
  const ProductDescription* studio = Product("STUDIO", "trial");
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->mName, "Studio");
  EXPECT_FALSE(studio->mGetResources);
  EXPECT_TRUE(studio->mMacArmPatchNeeded);
  // Loading does not look at the disk, so the version keeps this starting value until FindProduct
  // runs.
  EXPECT_EQ(studio->mVersion, "not_installed");
  EXPECT_EQ(Finders("STUDIO", "trial"), std::vector<std::string>{"file:" + (mFolder / "pf64") + "/Studio/studio.exe"});
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "1 scan rules to find (STUDIO,trial)"), 1u);
  // An entry without rules still gets a set, an empty one, and not the "<no set>" marker.
  EXPECT_EQ(Finders("Plain"), std::vector<std::string>{});
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "0 scan rules to find (Plain,soft)"), 1u);
}

TEST_F(ScannerTest, BooleansResolveEntryThenMacroThenDefault) {
  // A value that does not convert to a boolean, such as "maybe" or "2", counts as absent.
  // "Unconvertible" therefore takes the macro's false and true, not the defaults true and false.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "Defaults", "name": "d"},
      {"sku": "Own", "name": "o", "macro": "m", "get_resources": true, "macARM_patch_needed": false},
      {"sku": "Inherited", "name": "i", "macro": "m"},
      {"sku": "Unconvertible", "name": "u", "macro": "m", "get_resources": "maybe", "macARM_patch_needed": "2"})",
                          R"({"m": {"get_resources": false, "macARM_patch_needed": true}})"));
  const struct {
    const char* mId;
    bool mGetResources, mMacArm;
  } cases[] = {
      {"Defaults", true, false}, {"Own", true, false}, {"Inherited", false, true}, {"Unconvertible", false, true}};
  for (const auto& c : cases) {
    const ProductDescription* product = Product(c.mId);
    ASSERT_NE(product, nullptr) << c.mId;
    EXPECT_EQ(product->mGetResources, c.mGetResources) << c.mId;
    EXPECT_EQ(product->mMacArmPatchNeeded, c.mMacArm) << c.mId;
  }
}

TEST_F(ScannerTest, RulesAreTakenWholeNotMerged) {
  // "rules_windows" and "rules" are resolved separately, and the platform list comes first.
  // "OwnRules" replaces only the macro's "rules", so it keeps /macro-win.exe and then adds
  // /own.json. An empty array still counts as given and hides the macro's list.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "OwnRules", "name": "a", "macro": "m", "rules": [{"json": "/own.json"}]},
      {"sku": "OwnPlatformRules", "name": "b", "macro": "m", "rules_windows": [{"file": "/own.exe"}]},
      {"sku": "OnlyMacro", "name": "c", "macro": "m"},
      {"sku": "EmptyOwnRules", "name": "d", "macro": "m", "rules": []})",
                          R"({"m": {"rules_windows": [{"file": "/macro-win.exe"}],
                                    "rules": [{"json": "/macro-1.json"}, {"json": "/macro-2.json"}]}})"));
  using V = std::vector<std::string>;
  EXPECT_EQ(Finders("OwnRules"), (V{"file:/macro-win.exe", "json:/own.json"}));
  EXPECT_EQ(Finders("OwnPlatformRules"), (V{"file:/own.exe", "json:/macro-1.json", "json:/macro-2.json"}));
  EXPECT_EQ(Finders("OnlyMacro"), (V{"file:/macro-win.exe", "json:/macro-1.json", "json:/macro-2.json"}));
  EXPECT_EQ(Finders("EmptyOwnRules"), (V{"file:/macro-win.exe"}));
}

TEST_F(ScannerTest, RuleTypes) {
  // A regkey rule takes two or three strings, and the last part of its key path is the value name.
  // Rule names match case, so "File" is unknown. Only the first member of a rule object is used,
  // which is why /ignored.json never appears.
  ASSERT_TRUE(LoadEntries(R"({"sku": "R", "name": "Rules", "rules": [
      {"regkey": ["HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Caf\u00e9\\InstallDir", "studio.exe"]},
      {"regkey": ["HKEY_CURRENT_USER\\Software\\Dir", "studio.exe", "bin"]},
      {"regkey": ["HKEY_CURRENT_USER\\Software\\Dir"]},
      {"regkey": ["a", "b", "c", "d"]},
      {"regkey": "HKEY_CURRENT_USER\\Software\\Dir"},
      {"File": "/case/matters.exe"},
      {"registry": ["a", "b"]},
      {"file": "/first/member.exe", "json": "/ignored.json"},
      {},
      "a string",
      42,
      ["file", "/array/rule.exe"],
      [{"file": "/object/in/array.exe"}],
      {"json": "<data>/<sku>.json"}]})"));
  using V = std::vector<std::string>;
  // The key path is split at its last backslash into key and value name. The escaped letter
  // arrives as two UTF-8 bytes, so the path survives the conversion to wide characters and back.
  EXPECT_EQ(Finders("R"), (V{"regkey:HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Caf\xC3\xA9|InstallDir",
                             "regkey:HKEY_CURRENT_USER\\Software|Dir", "file:/first/member.exe",
                             "json:" + (mFolder / "data") + "/R.json"}));
  // The three are the array with one string, the array with four, and the bare string.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning,
                               "Missing a string in RegkeyVersionFinder definition in json 'regkey'"),
            3u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, "Could not add Unknown Rule 'File'"), 1u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, "Could not add Unknown Rule 'registry'"), 1u);
  // Arrays, like the other non-objects, are skipped without a message.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, "Could not add Unknown Rule ''"), 0u);
  // The empty text matches every warning: three for regkey plus two unknown rules make five, so
  // the remaining entries were skipped silently.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Warning, ""), 5u);
}

// Unlike rules, properties from entry and macro are combined: "vendor" comes from the macro,
// "size" from the entry, and the entry wins for "colour".
TEST_F(ScannerTest, PropertiesMergeMemberByMember) {
  ASSERT_TRUE(LoadEntries(R"({"sku": "P", "name": "Props", "macro": "m",
                              "properties": {"colour": "red", "size": "L", "nested.key": "deep"}})",
                          R"({"m": {"properties": {"colour": "blue", "vendor": "Morvane"}}})"));
  const ProductDescription* product = Product("P");
  ASSERT_NE(product, nullptr);
  const auto& properties = product->mProperties;
  EXPECT_EQ(properties.get<std::string>("colour"), "red");
  EXPECT_EQ(properties.get<std::string>("vendor"), "Morvane");
  EXPECT_EQ(properties.get<std::string>("size"), "L");
  // The dot belongs to the member's name and is not read as a path into a nested object.
  EXPECT_EQ(properties.get<std::string>("nested.key"), "deep");
  // The entry's value replaced the macro's; it was not added beside it under the same name.
  EXPECT_EQ(properties.count("colour"), 1u);
}

TEST_F(ScannerTest, PlaceholdersInFileRules) {
  // Both <sku> and <product_id> give the product's id, whichever of them the entry used. An
  // entry's property beats the macro's, so <twice> is "b". Unknown names and the unterminated
  // "<folder" stay as written.
  ASSERT_TRUE(LoadEntries(R"({"sku": "S1", "type": "pro", "name": "Studio", "macro": "m",
      "properties": {"folder": "Morvane Studio", "twice": "b", "tree": {"x": "y"}},
      "rules": [{"file": "<pf64>/<folder>/<name>-<sku>-<product_id>-<type>.exe"},
                {"file": "/<twice>/<unknown>/<tree>/<pf86x>/<folder"},
                {"file": "/<folder>/<<name>>"}]})",
                          R"({"m": {"properties": {"twice": "a"}}})"));
  using V = std::vector<std::string>;
  // "tree" is an object with no text of its own, so it expands to nothing and leaves two slashes
  // together. In "<<name>>" the candidate is "<name", which is unknown, so the text stays.
  EXPECT_EQ(Finders("S1", "pro"), (V{"file:" + (mFolder / "pf64") + "/Morvane Studio/Studio-S1-S1-pro.exe",
                                     "file:/b/<unknown>//<pf86x>/<folder", "file:/Morvane Studio/<<name>>"}));
}

TEST_F(ScannerTest, PlaceholderTextIsNotExpandedAgain) {
  // The name is itself "<sku>" and the sku is "<type>". With one pass the rule gives
  // "/<sku>/<type>"; a second pass would replace those as well and end in "/<type>/t".
  ASSERT_TRUE(LoadEntries(R"({"sku": "<type>", "type": "t", "name": "<sku>", "rules": [{"json": "/<name>/<sku>"}]})"));
  EXPECT_EQ(Finders("<type>", "t"), std::vector<std::string>{"json:/<sku>/<type>"});
}

TEST_F(ScannerTest, PlatformValues) {
  // A plain string applies as it is, while an object is read by platform: with only a "mac" member
  // the value stays empty. Each field falls back to the macro separately, so "Own" has its own
  // prefs_path but the macro's uninstaller.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "Str", "name": "s", "prefs_path": "<data>/<name>", "uninstaller_min_version": "1.5"},
      {"sku": "Obj", "name": "o", "prefs_path": {"windows": "<data>/win", "mac": "/mac"},
       "uninstaller_min_version": {"mac": "2.0"}},
      {"sku": "EmptyWin", "name": "e", "prefs_path": {"windows": ""}, "uninstaller": ""},
      {"sku": "Macro", "name": "m", "macro": "m"},
      {"sku": "Own", "name": "own", "macro": "m", "prefs_path": "/own"})",
                          R"({"m": {"prefs_path": {"windows": "/macro/<name>"}, "uninstaller": "/u.exe"}})"));
  const struct {
    const char* mId;
    std::string mPrefsPath, mMinVersion;
    std::vector<std::string> mUninstallers;
  } cases[] = {
      {"Str", mFolder / "data" + "/s", "1.5", {}},
      {"Obj", mFolder / "data" + "/win", "", {}},
      {"EmptyWin", "", "", {}},
      {"Macro", "/macro/m", "", {"/u.exe"}},
      {"Own", "/own", "", {"/u.exe"}},
  };
  for (const auto& c : cases) {
    const ProductDescription* product = Product(c.mId);
    ASSERT_NE(product, nullptr) << c.mId;
    EXPECT_EQ(product->mPrefsPath, c.mPrefsPath) << c.mId;
    EXPECT_EQ(product->mUninstallerMinVersion, c.mMinVersion) << c.mId;
    EXPECT_EQ(product->mUninstallers, c.mUninstallers) << c.mId;
  }
}

// The text is split at semicolons and empty pieces are dropped, so doubled or trailing separators
// add no path and ";;;" gives an empty list.
TEST_F(ScannerTest, UninstallerSplitting) {
  const struct {
    std::string mText;
    std::vector<std::string> mPaths;
  } cases[] = {
      {"/a/uninst.exe;;/b/uninst.exe;", {"/a/uninst.exe", "/b/uninst.exe"}},
      {";;;", {}},
      {"/only.exe", {"/only.exe"}},
      {"<pf64>/<name>/u.exe;<data>/u.exe", {mFolder / "pf64" + "/Name/u.exe", mFolder / "data" + "/u.exe"}},
  };
  for (const auto& c : cases) {
    // The text goes into the JSON unescaped, so cases here must not contain backslashes or quotes.
    ASSERT_TRUE(LoadEntries(R"({"sku": "U", "name": "Name", "uninstaller": ")" + c.mText + "\"}"));
    ASSERT_NE(Product("U"), nullptr);
    EXPECT_EQ(Product("U")->mUninstallers, c.mPaths) << c.mText;
  }
}

// The member names "first" and "second" are ignored; only the values are read, and they are sorted
// by id as usual.
TEST_F(ScannerTest, ScannerObjectIsReadLikeAnArray) {
  ASSERT_TRUE(Load(R"({"scanner": {"first": {"sku": "B", "name": "b"}, "second": {"sku": "A", "name": "a"}}})"));
  ASSERT_EQ(mScanner.Products().size(), 2u);
  EXPECT_EQ(mScanner.Products()[0].mId, "A");
}

TEST_F(ScannerTest, DuplicatesShareOneFinderSet) {
  // Type is part of the key, so "D" of type "other" is no duplicate. Real duplicates keep their
  // own records but pool their rules: one from "First" and two from "Second" make a set of three.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "D", "name": "First", "rules": [{"file": "/one.exe"}]},
      {"sku": "C", "name": "Other"},
      {"sku": "D", "name": "Second", "rules": [{"file": "/two.exe"}, {"json": "/three.json"}]},
      {"sku": "D", "type": "other", "name": "Different type"},
      {"sku": "C", "name": "Other again"})"));
  std::vector<std::string> order;
  for (const auto& product : mScanner.Products())
    order.push_back(product.mId + "/" + product.mType + "/" + product.mName);
  // Records with equal keys keep their file order, so "First" stays ahead of "Second".
  EXPECT_EQ(order, (std::vector<std::string>{"C/soft/Other", "C/soft/Other again", "D/other/Different type",
                                             "D/soft/First", "D/soft/Second"}));
  EXPECT_EQ(Finders("D"), (std::vector<std::string>{"file:/one.exe", "file:/two.exe", "json:/three.json"}));
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "3 scan rules to find (D,soft)"), 1u);
  // Two keys are duplicated but only one error is logged. It names C, the first pair in sorted
  // order, although D repeats earlier in the file.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error, "Duplicate product in scanner file! "), 1u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Error, "Duplicate product in scanner file! sku: C type: soft"), 1u);
  // A lookup returns the first of them in file order.
  EXPECT_EQ(mScanner.FindProduct(ProductKey("D", "soft")).mName, "First");
}

TEST_F(ScannerTest, LoadingAgainReplacesEverything) {
  ASSERT_TRUE(Load(R"({"version": "1", "self": {"sku": "Me"}, "macros": {"m": {}},
                       "scanner": [{"sku": "A", "name": "a", "rules": [{"file": "/a.exe"}]}]})"));
  // The second definition has no version, self or macros. They must return to their defaults and
  // not linger from the first load.
  ASSERT_TRUE(Load(R"({"scanner": [{"sku": "B", "name": "b"}]})"));
  EXPECT_EQ(mScanner.DefinitionVersion(), "");
  EXPECT_EQ(mScanner.Self(), ProductKey());
  EXPECT_TRUE(mScanner.Macros().empty());
  ASSERT_EQ(mScanner.Products().size(), 1u);
  EXPECT_EQ(mScanner.FinderSets().count(ProductKey("A", "soft")), 0u);
}

TEST_F(ScannerTest, FindProductRunsFinders) {
  mFolder.WriteFile("pf64/Studio/studio.exe", Executable(4, 2));
  mFolder.WriteFile("pf64/Plain/plain.exe", Executable(1, 0, false));
  // This file exists for both STUDIO and GONE; only its path matters, so the content is arbitrary.
  const std::string uninstaller = mFolder.WriteFile("pf64/Studio/uninstall.exe", "x");
  // STUDIO's first rule points to a missing file, so the version has to come from the second. GONE
  // names an uninstaller that exists, but its program does not.
  ASSERT_TRUE(LoadEntries(R"(
      {"sku": "STUDIO", "name": "Studio", "uninstaller": "<pf64>/Studio/missing.exe;<pf64>/Studio/uninstall.exe",
       "rules": [{"file": "<pf64>/Studio/absent.exe"}, {"file": "<pf64>/Studio/studio.exe"}]},
      {"sku": "PLAIN", "name": "Plain", "rules": [{"file": "<pf64>/Plain/plain.exe"}]},
      {"sku": "GONE", "name": "Gone", "uninstaller": "<pf64>/Studio/uninstall.exe",
       "rules": [{"file": "<pf64>/Gone/gone.exe"}]})"));

  const struct {
    const char* mId;
    std::string mVersion;
    // GONE expects false although its uninstaller file is there: an uninstaller is not reported
    // for a product that is not installed.
    bool mUninstallerFound;
  } cases[] = {{"STUDIO", "4.2.0.0", true}, {"PLAIN", "unknown", false}, {"GONE", "not_installed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mId);
    // This is a separate copy, which is why the stored record is checked as well below.
    const ProductDescription found = mScanner.FindProduct(ProductKey(c.mId, "soft"));
    EXPECT_EQ(found.mVersion, c.mVersion);
    EXPECT_EQ(found.mUninstallerFound, c.mUninstallerFound);
    // The stored record is updated as well.
    EXPECT_EQ(Product(c.mId)->mVersion, c.mVersion);
  }
  EXPECT_EQ(mScanner.FindProduct(ProductKey("STUDIO", "soft")).mUninstallerIndex, 0u);
  // STUDIO was searched twice, in the loop and again for its uninstaller index, so its messages
  // appear twice and GONE's only once.
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "Searching for (STUDIO, soft)"), 2u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "Searching for STUDIO, Found Studio/4.2.0.0"), 2u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "Searching for GONE, Found Gone/not_installed"), 1u);
}

TEST_F(ScannerTest, FindProductForAnUnknownKey) {
  ASSERT_TRUE(LoadEntries(R"({"sku": "A", "name": "Alpha", "get_resources": false})"));
  // The second key shares only the id with the stored product, which is not enough for a match.
  for (const ProductKey& key : {ProductKey("B", "soft"), ProductKey("A", "other"), ProductKey("", "")}) {
    const ProductDescription fresh = mScanner.FindProduct(key);
    EXPECT_EQ(fresh.mId, key.mId);
    EXPECT_EQ(fresh.mType, key.mType);
    EXPECT_EQ(fresh.mName, "");
    EXPECT_EQ(fresh.mVersion, "not_installed");
    // The stored product has get_resources false, so true shows that the record was built from
    // defaults and not copied from it.
    EXPECT_TRUE(fresh.mGetResources);
    EXPECT_TRUE(fresh.mUninstallers.empty());
  }
  // Asking for an unknown key adds no record to the list.
  EXPECT_EQ(mScanner.Products().size(), 1u);
  EXPECT_EQ(mLog.CountMessages(kCategory, CLog::Info, "Searching for B, Found"), 0u);
}

TEST_F(ScannerTest, FindProductWithoutFinderSetKeepsNotInstalled) {
  // Without rules there is no finder to run, so the search leaves the starting version in place
  // but still returns the stored record with its name.
  ASSERT_TRUE(LoadEntries(R"({"sku": "A", "name": "Alpha"})"));
  EXPECT_EQ(mScanner.FindProduct(ProductKey("A", "soft")).mVersion, "not_installed");
  EXPECT_EQ(mScanner.FindProduct(ProductKey("A", "soft")).mName, "Alpha");
}

TEST_F(ScannerTest, RegistryRuleFindsInstalledVersion) {
  mFolder.WriteFile("pf64/Studio/bin/studio.exe", Executable(9, 1));
  // This file stands in for the registry. The folder path is put into the JSON unescaped, which
  // works as long as it contains no backslashes.
  mFolder.WriteFile("registry.json", R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Morvane\\Studio": {"InstallDir": ")" +
                                         (mFolder / "pf64/Studio") + "\"}}}");
  // The value InstallDir supplies the folder, the third string "bin" is the subfolder and the
  // second is the file name, giving pf64/Studio/bin/studio.exe. Its version 9.1 is reported with
  // all four parts.
  ASSERT_TRUE(LoadEntries(R"({"sku": "STUDIO", "name": "Studio", "rules_windows": [
      {"regkey": ["HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Studio\\InstallDir", "studio.exe", "bin"]}]})"));
  EXPECT_EQ(mScanner.FindProduct(ProductKey("STUDIO", "soft")).mVersion, "9.1.0.0");
}

}  // namespace
