/*
 * Exercises a product description in two roles: probing the disk for an uninstaller, and merging
 * one JSON element from the server into the local record. The merge tests share a fixture that
 * sets the local identity and captures the log. They parse an element, merge it, then compare the
 * fields and the messages. Derived fixtures add malformed elements, 64-bit rules, release notes
 * pages and installer arguments. The release notes tests redirect the process-wide resources
 * folder and put it back afterwards.
 */
#include "ReleaseNotesPage.h"
#include "model/ProductDescription.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "LogCapture.h"
#include "Resources.h"
#include "TempFolder.h"

using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::ProductDescription;
using Morvane::UpdateManager::ResourceComponent;

namespace {

// Starts from an installed product, version 2.0, with two candidate uninstallers of which just the
// second exists on disk. Tests change one condition each and call CheckUninstaller, which updates
// the found flag and the index in place.
class CheckUninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mPresent = mFolder.WriteFile("uninstall.exe", "x");
    mDescription.mVersion = "2.0";
    mDescription.mUninstallers = {mFolder / "missing.exe", mPresent};
  }
  TempFolder mFolder;
  std::string mPresent;
  ProductDescription mDescription;
};

TEST_F(CheckUninstallerTest, FindsFirstExistingEntry) {
  // A stale index outside the two-entry list; the search has to overwrite it with 1, the position
  // of the existing file.
  mDescription.mUninstallerIndex = 7;
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 1u);
}

// A search without a hit leaves the index at 0, which is also a valid position, so the index means
// something only together with the found flag.
TEST_F(CheckUninstallerTest, NoneExisting) {
  mDescription.mUninstallers = {mFolder / "a", mFolder / "b"};
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 0u);
}

// The uninstaller file is present and the flag is already set, yet the version text
// "not_installed" overrides both.
TEST_F(CheckUninstallerTest, NotInstalledClearsFoundEvenWhenPresent) {
  mDescription.mVersion = "not_installed";
  mDescription.mUninstallerFound = true;
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
}

// The installed version is compared with the minimum, bounds included: 2.0 is below 2.1 and fails,
// while 2.0 against 2.0 passes. The second call also shows that an earlier negative result does
// not stick.
TEST_F(CheckUninstallerTest, MinimumVersionRule) {
  mDescription.mUninstallerMinVersion = "2.1";
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
  mDescription.mUninstallerMinVersion = "2.0";
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
}

// An empty list takes precedence over a flag that was already set, unlike the list with entries in
// AlreadyFoundStaysFoundWithoutProbing.
TEST_F(CheckUninstallerTest, EmptyListClearsFound) {
  mDescription.mUninstallers.clear();
  mDescription.mUninstallerFound = true;
  mDescription.CheckUninstaller();
  EXPECT_FALSE(mDescription.mUninstallerFound);
}

// Neither file exists, so a flag that is still true proves the disk was not consulted. The index
// does not survive, though: it goes from 1 back to 0, so callers cannot count on the earlier
// position after a repeated call.
TEST_F(CheckUninstallerTest, AlreadyFoundStaysFoundWithoutProbing) {
  mDescription.mUninstallers = {mFolder / "gone-a", mFolder / "gone-b"};
  mDescription.mUninstallerFound = true;
  mDescription.mUninstallerIndex = 1;
  mDescription.CheckUninstaller();
  EXPECT_TRUE(mDescription.mUninstallerFound);
  EXPECT_EQ(mDescription.mUninstallerIndex, 0u);
}

TEST(ProductDescriptionTest, NewDescriptionDefaults) {
  const ProductDescription d;
  EXPECT_TRUE(d.mGetResources);
  EXPECT_FALSE(d.mMacArmPatchNeeded);
  EXPECT_FALSE(d.mUninstallerFound);
  EXPECT_EQ(d.mInstallerSize, 0u);
  EXPECT_TRUE(d.mProperties.empty());
  EXPECT_TRUE(d.mComponents.empty());
}

// The caller's product: an unknown version is the lowest, so any release is
// newer; a stated one is kept as written.
TEST(ProductDescriptionTest, LocalProductTakesTheStatedVersionElseTheLowest) {
  const ProductDescription unknown = ProductDescription::Local("demo", "soft", "");
  EXPECT_EQ(unknown.mId, "demo");
  EXPECT_EQ(unknown.mName, "demo");
  EXPECT_EQ(unknown.mType, "soft");
  EXPECT_EQ(unknown.mVersion, "0.0");
  EXPECT_TRUE(unknown.mHighestInstalled.empty());

  const ProductDescription stated = ProductDescription::Local("demo", "soft", "2.0.1");
  EXPECT_EQ(stated.mVersion, "2.0.1");
}

// A property tree keeps scalars as text, so 42 and "42" look alike to the merge. Invalid JSON
// throws here, before the code under test runs.
boost::property_tree::ptree Parse(const std::string& json) {
  std::istringstream in(json);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

// The server fields as one comparable text.
std::string ServerFields(const ProductDescription& d) {
  std::ostringstream out;
  out << d.mName << '|' << d.mLatestVersion << '|' << d.mPermalink << '|' << d.mProductPageUrl << '|'
      << d.mReleaseNotesUrl << '|' << d.mPlatformMinVersion << '|' << d.mPlatformMaxVersion << '|'
      << d.mPlatformDisplayVersion << '|' << d.m64BitOnly << '|' << d.mProductResourcesUrl << '|' << d.mFaqUrl << '|'
      << d.mInstallerSize << '|' << d.mInstallerChecksum << '|' << d.mBuyUrl << '|' << d.mParams.size() << '|'
      << d.mComponents.size();
  return out.str();
}

// The two literals join without a separator, so the function name runs straight into "Parse error:
// " in the expected message.
const char* const kParseError =
    "Morvane::UpdateManager::ProductDescription::AddResourceServerInfo"
    "Parse error: ";

// An element with all the members the merge test checks. Of the seven components, Core and Data
// are complete; the five between them each have one flaw, a missing kind of content or the kind
// "kel". The last size is the largest 64-bit unsigned value, written as a quoted string.
const char* const kFullElement = R"({
  "product_sku": "SKU-1", "product_id": 42, "name": "Server Name",
  "permalink": "http://files/setup_2.1.exe", "version": "2.1.0",
  "links": {"product_page": {"href": "http://page"}, "faq_page": {"href": "http://faq"},
            "buy": {"href": "http://buy"}, "product_resources": {"href": "http://res"}},
  "resources_site_link": "http://site",
  "platform_min_version": "10.0", "platform_max_version": "11.0", "platform_display_version": "Windows 10",
  "size": 5000, "checksum": "0123456789abcdef0123456789abcdef",
  "params": {"channel": "stable", "flags": [1, 2]},
  "components": [
    {"name": "Core", "permalink": "http://files/core.zip", "checksum": "c1", "hash": "h1", "kind": "core",
     "version": "1.0", "size": 100},
    {"name": "Kel", "permalink": "http://files/kel.zip", "checksum": "c2", "hash": "h2", "kind": "kel", "size": 1},
    {"name": "NoHash", "permalink": "http://files/x.zip", "checksum": "c3", "hash": "", "kind": "x", "size": 1},
    {"name": "NoKind", "permalink": "http://files/y.zip", "checksum": "c4", "hash": "h4", "kind": "", "size": 1},
    {"name": "NoFile", "permalink": "", "checksum": "c5", "hash": "h5", "kind": "x", "size": 1},
    {"name": "NoSum", "permalink": "http://files/z.zip", "checksum": "", "hash": "h6", "kind": "x", "size": 1},
    {"name": "Data", "permalink": "http://files/data.zip", "checksum": "c7", "hash": "h7", "kind": "data",
     "size": "18446744073709551615"}
  ]
})";

class AddResourceServerInfoTest : public ::testing::Test {
 protected:
  // The identity is set in the constructor, which leaves SetUp free for derived fixtures such as
  // ReleaseNotesMergeTest. The identifier equals the product_sku used in most elements, so the
  // merge accepts them.
  AddResourceServerInfoTest() {
    mDescription.mId = "SKU-1";
    mDescription.mType = "soft";
  }

  LogCapture mLog;
  ProductDescription mDescription;
};

TEST_F(AddResourceServerInfoTest, MergesEveryField) {
  ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(kFullElement)));
  const ProductDescription& d = mDescription;
  EXPECT_EQ(d.mName, "Server Name");
  EXPECT_EQ(d.mLatestVersion, "2.1.0");
  EXPECT_EQ(d.mPermalink, "http://files/setup_2.1.exe");
  EXPECT_EQ(d.mProductPageUrl, "http://page");
  EXPECT_EQ(d.mFaqUrl, "http://faq");
  EXPECT_EQ(d.mBuyUrl, "http://buy");
  EXPECT_EQ(d.mProductResourcesUrl, "http://res");
  EXPECT_EQ(d.mPlatformMinVersion, "10.0");
  EXPECT_EQ(d.mPlatformMaxVersion, "11.0");
  EXPECT_EQ(d.mPlatformDisplayVersion, "Windows 10");
  EXPECT_FALSE(d.m64BitOnly);
  EXPECT_EQ(d.mInstallerSize, 5000u);
  EXPECT_EQ(d.mInstallerChecksum, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(d.mParams.get<std::string>("channel"), "stable");
  EXPECT_EQ(d.mParams.get_child("flags").size(), 2u);
  // The element carries no release_notes_html, so no page is written and the address stays empty.
  EXPECT_EQ(d.mReleaseNotesUrl, "");
  // NoHash, NoKind, NoFile and NoSum each have one empty member and are dropped, and so is Kel
  // although its members are filled. The two survivors keep their order, which puts Data at index
  // 1.
  ASSERT_EQ(d.mComponents.size(), 2u);
  const ResourceComponent& core = d.mComponents[0];
  EXPECT_EQ(core.mName, "Core");
  EXPECT_EQ(core.mPermalink, "http://files/core.zip");
  EXPECT_EQ(core.mChecksum, "c1");
  EXPECT_EQ(core.mHash, "h1");
  EXPECT_EQ(core.mKind, "core");
  EXPECT_EQ(core.mVersion, "1.0");
  EXPECT_EQ(core.mSize, 100u);
  EXPECT_EQ(d.mComponents[1].mName, "Data");
  // Unlike the hash or the checksum, a component's version is optional: Data has none and is still
  // accepted with an empty text.
  EXPECT_EQ(d.mComponents[1].mVersion, "");
  EXPECT_EQ(d.mComponents[1].mSize, 18446744073709551615u);
  // Dropped components leave no trace in the log.
  EXPECT_TRUE(mLog.Lines().empty());
}

// Either identifier in the element may match: "42" equals the numeric product_id once both are
// text. An element for another product returns false without touching a field or logging, so a
// false result alone does not mean a parse error.
TEST_F(AddResourceServerInfoTest, IdentityBySkuOrProductId) {
  mDescription.mId = "42";
  EXPECT_TRUE(mDescription.AddResourceServerInfo(Parse(kFullElement)));
  EXPECT_EQ(mDescription.mLatestVersion, "2.1.0");

  mDescription = ProductDescription();
  mDescription.mId = "OTHER";
  const std::string before = ServerFields(mDescription);
  EXPECT_FALSE(mDescription.AddResourceServerInfo(Parse(kFullElement)));
  EXPECT_EQ(ServerFields(mDescription), before);
  EXPECT_TRUE(mLog.Lines().empty());
}

// The server's name fills in an empty local name but does not replace one that is already there.
// That is also why the second element may leave the name out, whereas a record without a name
// needs it.
TEST_F(AddResourceServerInfoTest, RecordNameIsKept) {
  mDescription.mName = "Local Name";
  ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(kFullElement)));
  EXPECT_EQ(mDescription.mName, "Local Name");
  // An element without a name is fine then.
  EXPECT_TRUE(mDescription.AddResourceServerInfo(
      Parse(R"({"product_sku": "SKU-1", "permalink": "p", "version": "1.0", "resources_site_link": "s"})")));
}

TEST_F(AddResourceServerInfoTest, SiteLinkStandsInForAMissingOrEmptyProductPage) {
  for (const char* links : {"", R"("links": {"product_page": {"href": ""}},)"}) {
    // Cleared in each round, so the second one cannot pass on the address stored by the first.
    mDescription.mProductPageUrl.clear();
    const std::string element = std::string(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",)") + links +
                                R"("version": "1", "resources_site_link": "http://site"})";
    ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(element))) << element;
    EXPECT_EQ(mDescription.mProductPageUrl, "http://site");
  }
}

// Elements that are malformed before anything is stored.
class MalformedElementTest : public AddResourceServerInfoTest, public ::testing::WithParamInterface<const char*> {};

// The fields get recognisable values first, so that a partial write would show up in the snapshot.
// A failed merge has to return false, keep the snapshot identical and log exactly one parse error.
TEST_P(MalformedElementTest, ParseErrorAndNothingChanged) {
  mDescription.mLatestVersion = "1.0";
  mDescription.mPlatformDisplayVersion = "before";
  mDescription.mInstallerSize = 7;
  const std::string before = ServerFields(mDescription);
  EXPECT_FALSE(mDescription.AddResourceServerInfo(Parse(GetParam())));
  EXPECT_EQ(ServerFields(mDescription), before);
  EXPECT_EQ(mLog.CountMessages("description", CLog::Error, kParseError), 1u);
  // "No such node" is the property tree's wording for a missing path, which ties the failure to an
  // absent member and not to a bad value.
  EXPECT_TRUE(mLog.Contains("No such node")) << mLog.Lines().at(0);
}

// Each element lacks something the merge needs. In the first, product_id matches the local
// identifier, but a missing product_sku is still an error. The last has an empty product page
// address and no site link to stand in for it, and its display version must not be stored either.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedElementTest,
    ::testing::Values(
        R"({"product_id": "SKU-1", "name": "N", "permalink": "p", "version": "1", "resources_site_link": "s"})",
        R"({"product_sku": "SKU-1", "permalink": "p", "version": "1", "resources_site_link": "s"})",
        R"({"product_sku": "SKU-1", "name": "N", "version": "1", "resources_site_link": "s"})",
        R"({"product_sku": "SKU-1", "name": "N", "permalink": "p", "resources_site_link": "s"})",
        R"({"product_sku": "SKU-1", "name": "N", "permalink": "p", "version": "1"})",
        R"({"product_sku": "SKU-1", "name": "N", "permalink": "p", "version": "1",
            "links": {"product_page": {"href": ""}}, "platform_display_version": "x"})"));

// Components are read after the other fields, so a bad one makes the merge return false with the
// earlier fields and component A already stored. Callers therefore cannot read false as
// "unchanged". The bad entries lack a size, have one that is not a plain non-negative number, or
// lack the permalink; an empty permalink merely drops the component.
TEST_F(AddResourceServerInfoTest, BadComponentKeepsWhatWasStoredBefore) {
  for (const char* bad : {R"({"name": "B", "permalink": "p", "checksum": "c", "hash": "h", "kind": "k"})",
                          R"({"name": "B", "permalink": "p", "checksum": "c", "hash": "h", "kind": "k",
                              "size": "12abc"})",
                          R"({"name": "B", "permalink": "p", "checksum": "c", "hash": "h", "kind": "k",
                              "size": -1})",
                          R"({"name": "B", "checksum": "c", "hash": "h", "kind": "k", "size": 1})"}) {
    // Starts from a fresh record in each round, otherwise the values and components of the
    // previous round could satisfy the checks.
    mDescription = ProductDescription();
    mDescription.mId = "SKU-1";
    const std::string element = std::string(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",
        "version": "3.0", "resources_site_link": "s", "platform_display_version": "Win", "size": 9,
        "params": {"a": "b"}, "components": [
        {"name": "A", "permalink": "pa", "checksum": "ca", "hash": "ha", "kind": "ka", "size": 1}, )") +
                                bad + "]}";
    EXPECT_FALSE(mDescription.AddResourceServerInfo(Parse(element))) << bad;
    EXPECT_EQ(mDescription.mLatestVersion, "3.0");
    EXPECT_EQ(mDescription.mPlatformDisplayVersion, "Win");
    EXPECT_EQ(mDescription.mInstallerSize, 9u);
    EXPECT_EQ(mDescription.mParams.get<std::string>("a"), "b");
    ASSERT_EQ(mDescription.mComponents.size(), 1u) << bad;
    EXPECT_EQ(mDescription.mComponents[0].mName, "A");
  }
  // The log capture lives for the whole test, so the four rounds add up to one parse error each.
  EXPECT_EQ(mLog.CountMessages("description", CLog::Error, kParseError), 4u);
}

struct SizeCase {
  // Raw JSON pasted into the element after "size": quotes are part of the text where the value is
  // a string.
  const char* mJson;
  uint64_t mSize;
};

// An unusable installer size becomes 0 and the merge still succeeds, in contrast to a component's
// size, where it fails the merge. The last case is one above the 64-bit maximum and must give 0,
// not a wrapped or clamped number.
TEST_F(AddResourceServerInfoTest, InstallerSizeNumberOrDigitsElseZero) {
  const SizeCase cases[] = {{"5000", 5000},   {"\"5000\"", 5000}, {"\"50x0\"", 0},
                            {"\"5000 \"", 0}, {"-5", 0},          {"1.5", 0},
                            {"\"\"", 0},      {"null", 0},        {"\"18446744073709551616\"", 0}};
  for (const SizeCase& c : cases) {
    // A leftover value that differs from the expected results, so a 0 afterwards shows that the
    // merge wrote it.
    mDescription.mInstallerSize = 77;
    const std::string element = std::string(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",
        "version": "1", "resources_site_link": "s", "size": )") +
                                c.mJson + "}";
    ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(element))) << c.mJson;
    EXPECT_EQ(mDescription.mInstallerSize, c.mSize) << c.mJson;
  }
  // Absent.
  mDescription.mInstallerSize = 77;
  // This element has no name; it is accepted because the loop above has already given the record
  // the name "N".
  ASSERT_TRUE(mDescription.AddResourceServerInfo(
      Parse(R"({"product_sku": "SKU-1", "permalink": "p", "version": "1", "resources_site_link": "s"})")));
  EXPECT_EQ(mDescription.mInstallerSize, 0u);
}

// mProperties is the JSON of the local record, while mVersion and mDisplay go into the server
// element.
struct SixtyFourCase {
  const char* mProperties;
  const char* mVersion;
  const char* mDisplay;
  bool m64BitOnly;
  const char* mExpectedDisplay;
};

class SixtyFourBitTest : public AddResourceServerInfoTest, public ::testing::WithParamInterface<SixtyFourCase> {};

// The 64-bit flag comes from the local properties and, for first_64bit_only, from comparing that
// version with the one the server offers. The properties must therefore be in place before the
// merge.
TEST_P(SixtyFourBitTest, FromLocalProperties) {
  mDescription.mProperties = Parse(GetParam().mProperties);
  const std::string element = std::string(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",
      "resources_site_link": "s", "version": ")") +
                              GetParam().mVersion + R"(", "platform_display_version": ")" + GetParam().mDisplay + "\"}";
  ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(element)));
  EXPECT_EQ(mDescription.m64BitOnly, GetParam().m64BitOnly);
  EXPECT_EQ(mDescription.mPlatformDisplayVersion, GetParam().mExpectedDisplay);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SixtyFourBitTest,
    ::testing::Values(SixtyFourCase{"{}", "2.1", "Windows 10", false, "Windows 10"},
                      SixtyFourCase{R"({"64bit_only": true})", "2.1", "Windows 10", true, "Windows 10 64 bit"},
                      SixtyFourCase{R"({"64bit_only": true})", "2.1", "Windows 10 x64", true, "Windows 10 x64"},
                      SixtyFourCase{R"({"64bit_only": "yes"})", "2.1", "W", false, "W"},
                      SixtyFourCase{R"({"64bit_only": false})", "2.1", "W", false, "W"},
                      SixtyFourCase{R"({"first_64bit_only": "2.0"})", "2.1.0", "W", true, "W 64 bit"},
                      SixtyFourCase{R"({"first_64bit_only": "2.0"})", "2.0", "W", true, "W 64 bit"},
                      SixtyFourCase{R"({"first_64bit_only": "2.0"})", "1.9", "W", false, "W"},
                      SixtyFourCase{R"({"first_64bit_only": ""})", "9.9", "", false, ""}));

// Release-notes pages written through the merge.
class ReleaseNotesMergeTest : public AddResourceServerInfoTest {
 protected:
  // The resources folder belongs to a shared instance that outlives the test, so the old value is
  // kept for TearDown. Each test gets its own temporary folder, and pages end up in "temp" below
  // it.
  void SetUp() override {
    mPrevious = Morvane::Resources::Instance()->GetResourcesFolder();
    Morvane::Resources::Instance()->SetResourcesFolder(mResources.Path().string() + "/");
  }
  void TearDown() override { Morvane::Resources::Instance()->SetResourcesFolder(mPrevious); }

  // `notes` as the tree holds it (the JSON reader turns escapes into UTF-8).
  bool Merge(const std::string& notes) {
    boost::property_tree::ptree element = Parse(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",
        "version": "1", "resources_site_link": "s"})");
    // Puts the notes into the tree directly, so quotes and backslashes in them need no JSON
    // escaping.
    element.put("release_notes_html", notes);
    return mDescription.AddResourceServerInfo(element);
  }

  TempFolder mResources;
  std::string mPrevious;
};

// Typographic quotes become plain ASCII ones on the page. The file name joins type and identifier,
// giving soft_SKU-1.html, and the record stores the address that FileAddress makes from the path.
TEST_F(ReleaseNotesMergeTest, PageWithPlainQuotesAndItsAddress) {
  ASSERT_TRUE(Merge("<p>\u201CFast\u201D and \u2018safe\u2019</p>"));
  const std::string path = (mResources.Path() / "temp" / "soft_SKU-1.html").string();
  EXPECT_EQ(mDescription.mReleaseNotesUrl, Morvane::UpdateManager::FileAddress(path));
  const std::string page = TempFolder::ReadFile(path);
  EXPECT_NE(page.find("</style>\r\n\r\n<p>\"Fast\" and 'safe'</p>"), std::string::npos) << page;
}

// Empty notes clear an address left from an earlier merge, and the "temp" folder is not created
// for nothing.
TEST_F(ReleaseNotesMergeTest, NoNotesNoPage) {
  mDescription.mReleaseNotesUrl = "file:///old";
  ASSERT_TRUE(Merge(""));
  EXPECT_EQ(mDescription.mReleaseNotesUrl, "");
  EXPECT_FALSE(boost::filesystem::exists(mResources.Path() / "temp"));
}

TEST_F(ReleaseNotesMergeTest, FileSystemTroubleIsLoggedAndNotFatal) {
  // A regular file takes the place of the resources folder, so creating "temp" below it has to
  // fail.
  const std::string file = mResources.WriteFile("file", "x");
  Morvane::Resources::Instance()->SetResourcesFolder(file + "/");
  ASSERT_TRUE(Merge("<p>notes</p>"));
  EXPECT_EQ(mDescription.mReleaseNotesUrl, "");
  EXPECT_EQ(mDescription.mLatestVersion, "1");
  // The error goes out under the merge's own name with the target folder, but without "Parse
  // error": the element was fine, and the version has been stored.
  EXPECT_EQ(mLog.CountMessages("description", CLog::Error,
                               "Morvane::UpdateManager::ProductDescription::AddResourceServerInfo"),
            1u);
  EXPECT_TRUE(mLog.Contains("\n[LOG] ## dest_dir = " + file + "/temp"));
  EXPECT_FALSE(mLog.Contains("Parse error"));
}

// The identifier would become part of a file name, and this one contains path parts. The merge
// succeeds with the page left out and a message in the log; even the "temp" folder is not created.
TEST_F(ReleaseNotesMergeTest, UnsafeIdentifierWritesNoPage) {
  mDescription.mId = "../escape";
  ASSERT_TRUE(mDescription.AddResourceServerInfo(Parse(R"({"product_sku": "../escape", "name": "N",
      "permalink": "p", "version": "1", "resources_site_link": "s", "release_notes_html": "<p>x</p>"})")));
  EXPECT_EQ(mDescription.mReleaseNotesUrl, "");
  EXPECT_FALSE(boost::filesystem::exists(mResources.Path() / "escape.html"));
  EXPECT_FALSE(boost::filesystem::exists(mResources.Path() / "temp"));
  EXPECT_EQ(mLog.Count(" No release notes page for soft ../escape"), 1u);
}

// Without a folder the notes are skipped with a message, and the merge itself still succeeds.
TEST_F(ReleaseNotesMergeTest, WithoutResourcesFolderNoPage) {
  Morvane::Resources::Instance()->SetResourcesFolder("");
  ASSERT_TRUE(Merge("<p>x</p>"));
  EXPECT_EQ(mDescription.mReleaseNotesUrl, "");
  EXPECT_TRUE(mLog.Contains("Resources Folder not yet defined"));
}

// "installer_arguments": an array of strings, or absent.
struct ArgumentsElementCase {
  // Used as the test name suffix, so it must be unique and made of letters and digits.
  const char* name;
  const char* field;  // JSON text of the member, "" for none
  bool accepted;
  // No value means the server did not mention arguments; an empty vector means it sent an empty
  // array. The two must stay distinct.
  std::optional<std::vector<std::string>> expected;
};

class InstallerArgumentsTest : public AddResourceServerInfoTest,
                               public ::testing::WithParamInterface<ArgumentsElementCase> {};

TEST_P(InstallerArgumentsTest, ArrayOfStringsOrAMalformedAnswer) {
  const ArgumentsElementCase& c = GetParam();
  // Present beforehand so the outcomes can be told apart: an accepted element replaces it, even
  // with no value when the member is absent, and a rejected one leaves it alone.
  mDescription.mInstallerArguments = std::vector<std::string>{"/before"};
  mDescription.mLatestVersion = "1.0";
  const std::string element = std::string(R"({"product_sku": "SKU-1", "name": "N", "permalink": "p",)") +
                              R"("version": "2", "resources_site_link": "s")" +
                              (*c.field ? std::string(", ") + c.field : std::string()) + "}";

  EXPECT_EQ(mDescription.AddResourceServerInfo(Parse(element)), c.accepted) << element;

  if (c.accepted) {
    EXPECT_EQ(mDescription.mInstallerArguments, c.expected);
    EXPECT_EQ(mDescription.mLatestVersion, "2");
  } else {
    // A malformed answer changes nothing.
    EXPECT_EQ(mDescription.mInstallerArguments, std::optional(std::vector<std::string>{"/before"}));
    EXPECT_EQ(mDescription.mLatestVersion, "1.0");
    EXPECT_EQ(mLog.CountMessages("description", CLog::Error, kParseError), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerArgumentsTest,
    ::testing::Values(
        ArgumentsElementCase{"Absent", "", true, std::nullopt},
        ArgumentsElementCase{"Nsis", R"("installer_arguments": ["/S"])", true, std::vector<std::string>{"/S"}},
        ArgumentsElementCase{"Several", R"("installer_arguments": ["/qn", "", "/D=C:\\A b", "say \"hi\""])", true,
                             std::vector<std::string>{"/qn", "", "/D=C:\\A b", "say \"hi\""}},
        ArgumentsElementCase{"Empty", R"("installer_arguments": [])", true, std::vector<std::string>{}},
        ArgumentsElementCase{"NumbersReadAsText", R"("installer_arguments": [1])", true, std::vector<std::string>{"1"}},
        ArgumentsElementCase{"AString", R"("installer_arguments": "/S")", false, std::nullopt},
        ArgumentsElementCase{"AnObject", R"("installer_arguments": {"a": "/S"})", false, std::nullopt},
        ArgumentsElementCase{"NestedArray", R"("installer_arguments": [["/S"]])", false, std::nullopt},
        ArgumentsElementCase{"ObjectInside", R"("installer_arguments": [{"a": "b"}])", false, std::nullopt},
        ArgumentsElementCase{"NulInside", R"("installer_arguments": ["/S\u0000/D=x"])", false, std::nullopt}),
    [](const ::testing::TestParamInfo<ArgumentsElementCase>& info) { return info.param.name; });

}  // namespace
