/*
 * Checks the confirm file, a small JSON record kept beside a download under the same name plus
 * ".confirm". The tests write real files into temporary folders, call the writing,
 * extension-reading and validity functions on them, and compare the JSON, the return values and
 * what is left on disk. Reading an extension falls back to the file's own, while a failed validity
 * check also deletes the record, so the order of calls matters within a test. Tables of named
 * cases cover the unusual contents, and separate tests cover logging, deep nesting and large
 * sizes.
 */
#include "download/ConfirmFile.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "download/DownloadVerification.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Lower case matters here: the checksum comparison is case-sensitive, as the upper-case row in
// ReleaseChecksumMustMatchWhenGiven shows.
const char kSetupChecksum[] = "e80b5017098950fc58aad83c8c14978e";  // MD5 of "abcdef"

TEST(ConfirmPathOfTest, AppendsConfirmToTheWholeName) {
  EXPECT_EQ(ConfirmPathOf("/downloads/Setup.exe"), fs::path("/downloads/Setup.exe.confirm"));
  EXPECT_EQ(ConfirmPathOf("/downloads/pack"), fs::path("/downloads/pack.confirm"));
}

class WriteConfirmFileTest : public ::testing::Test {
 protected:
  // Must stay declared before mSetup, whose initializer writes into this folder; members are
  // initialized in declaration order.
  TempFolder mFolder;
  const std::string mSetup = mFolder.WriteFile("Setup.exe", "abcdef");
};

TEST_F(WriteConfirmFileTest, WritesPrettyJsonWithEveryValueAString) {
  // The installer path can be empty because checksum and extension are given and the last argument
  // supplies the rest: the six bytes of mSetup become size "6".
  WriteConfirmFile("", "0123456789abcdef0123456789abcdef", ".zip", mSetup);
  // Comparing the whole text pins the member order, the four-space indent and the final newline as
  // well as the values.
  EXPECT_EQ(TempFolder::ReadFile(mSetup + ".confirm"),
            "{\n"
            "    \"size\": \"6\",\n"
            "    \"checksum\": \"0123456789abcdef0123456789abcdef\",\n"
            "    \"extension\": \".zip\"\n"
            "}\n");
}

TEST_F(WriteConfirmFileTest, EmptyValuesComeFromTheInstallerFile) {
  // The old record has a wrong size and an extra member, so the checks below show that writing
  // replaces the file instead of merging into it.
  const std::string stale = mFolder.WriteFile("Setup.exe.confirm", "{\"size\": \"1\", \"junk\": \"x\"}");
  WriteConfirmFile(mSetup, "", "", "");
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(stale, tree);
  EXPECT_EQ(tree.get<std::string>("size"), "6");
  EXPECT_EQ(tree.get<std::string>("checksum"), kSetupChecksum);
  EXPECT_EQ(tree.get<std::string>("extension"), ".exe");
  EXPECT_EQ(tree.count("junk"), 0u);
  EXPECT_TRUE(IsConfirmValid(mSetup, stale));
}

TEST_F(WriteConfirmFileTest, GivenPathWinsOverInstallerPath) {
  const std::string component = mFolder.WriteFile("component", "xyz");
  // Both files exist with different sizes, 6 bytes and 3. The record must land beside component
  // and hold 3, or the validity check at the end would fail.
  WriteConfirmFile(mSetup, "", "", component);
  EXPECT_FALSE(fs::exists(mSetup + ".confirm"));
  // An ".exe" taken from the installer path would be returned here, so the empty result shows that
  // the extension came from component too.
  EXPECT_EQ(ReadConfirmExtension(component), "");
  EXPECT_TRUE(IsConfirmValid(component, ConfirmPathOf(component).string()));
}

TEST_F(WriteConfirmFileTest, UnwritableLocationThrowsTheWriterError) {
  const std::string missingFolder = mFolder / "missing/Setup.exe";
  try {
    WriteConfirmFile("", kSetupChecksum, ".exe", missingFolder);
    // Reached only if nothing was thrown. An exception of another type passes the catch below and
    // is reported by GoogleTest as a failure.
    FAIL() << "no error";
  } catch (const boost::property_tree::json_parser_error& error) {
    // The error names the confirm file that could not be written.
    EXPECT_EQ(error.filename(), ConfirmPathOf(missingFolder).string());
  }
  EXPECT_FALSE(fs::exists(ConfirmPathOf(missingFolder)));
}

struct ExtensionCase {
  const char* mName;
  const char* mFile;
  const char* mConfirm;  // null: no confirm file
  const char* mExpected;
};

// A recorded extension wins only when it can be read and is not empty; every other row falls back
// to the file's own extension, which may itself be empty.
const ExtensionCase kExtensionCases[] = {
    {"NoConfirmFile", "Setup.exe", nullptr, ".exe"},
    {"RecordedZip", "Setup.exe", R"({"size": "6", "checksum": "", "extension": ".zip"})", ".zip"},
    {"EmptyRecorded", "Setup.exe", R"({"size": "6", "extension": ""})", ".exe"},
    {"NoExtensionMember", "Setup.exe", R"({"size": "6"})", ".exe"},
    {"NotJson", "Setup.exe", "size=6", ".exe"},
    {"NotJsonNoOwnExtension", "Setup", "{", ""},
    {"NoneAnywhere", "Setup", nullptr, ""},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.mName; }

class ReadConfirmExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ReadConfirmExtensionTest, ReturnsRecordedElseOwnExtension) {
  TempFolder folder;
  const std::string file = folder.WriteFile(GetParam().mFile, "abcdef");
  if (GetParam().mConfirm) folder.WriteFile(std::string(GetParam().mFile) + ".confirm", GetParam().mConfirm);
  EXPECT_EQ(ReadConfirmExtension(file), GetParam().mExpected);
}

// The case names become part of the test names, so each must be unique and contain only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReadConfirmExtensionTest, ::testing::ValuesIn(kExtensionCases),
                         [](const auto& info) { return std::string(info.param.mName); });

struct ValidityCase {
  const char* mName;
  const char* mContent;  // of the downloaded file
  const char* mConfirm;  // null: no confirm file
  bool mValid;
};

// A record is valid when its size is a plain number, above zero and equal to the file's length.
// Zero fails even for an empty file, and "6 bytes" fails although it starts with the right number.
// "ABCDEF" passes with the checksum of "abcdef" because no release checksum is handed in.
const ValidityCase kValidityCases[] = {
    {"SizeMatches", "abcdef", R"({"size": "6", "checksum": "x", "extension": ".exe"})", true},
    {"SizeAsJsonNumber", "abcdef", R"({"size": 6})", true},
    {"ChecksumIsNotCompared", "ABCDEF", R"({"size": "6", "checksum": "e80b5017098950fc58aad83c8c14978e"})", true},
    {"FileGrew", "abcdefg", R"({"size": "6"})", false},
    {"FileShrank", "abcde", R"({"size": "6"})", false},
    {"EmptyFileRecordedZero", "", R"({"size": "0"})", false},
    {"RecordedZero", "abcdef", R"({"size": "0"})", false},
    {"NoSize", "abcdef", R"({"checksum": "x"})", false},
    {"SizeNotANumber", "abcdef", R"({"size": "six"})", false},
    {"SizeWithTrailingText", "abcdef", R"({"size": "6 bytes"})", false},
    {"SizeIsAnObject", "abcdef", R"({"size": {"value": "6"}})", false},
    {"NotJson", "abcdef", "size: 6", false},
    {"TruncatedJson", "abcdef", R"({"size": "6")", false},
    {"JsonArray", "abcdef", R"(["6"])", false},
};

void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.mName; }

class IsConfirmValidTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(IsConfirmValidTest, ComparesOnlyTheSizeAndDeletesAnInvalidConfirmFile) {
  LogCapture log;
  TempFolder folder;
  const std::string file = folder.WriteFile("Setup.exe", GetParam().mContent);
  const std::string confirm = folder.WriteFile("Setup.exe.confirm", GetParam().mConfirm);
  EXPECT_EQ(IsConfirmValid(file, confirm), GetParam().mValid);
  // The record survives exactly when it is valid, while the download itself stays in either case.
  EXPECT_EQ(fs::exists(confirm), GetParam().mValid);
  EXPECT_TRUE(fs::exists(file));
}

INSTANTIATE_TEST_SUITE_P(Cases, IsConfirmValidTest, ::testing::ValuesIn(kValidityCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// With the release's checksum given, a confirm file of the right size but of
// another release's file does not count.
TEST(IsConfirmValidChecksumTest, ReleaseChecksumMustMatchWhenGiven) {
  struct Case {
    const char* mConfirm;
    const char* mExpected;
    bool mValid;
  };
  // Size and checksum must both match. In the last row the expected checksum is empty, which turns
  // the comparison off, so "other" is accepted.
  const Case cases[] = {
      {R"({"size": "6", "checksum": "e80b5017098950fc58aad83c8c14978e"})", kSetupChecksum, true},
      {R"({"size": "6", "checksum": "0123456789abcdef0123456789abcdef"})", kSetupChecksum, false},
      {R"({"size": "6"})", kSetupChecksum, false},
      {R"({"size": "6", "checksum": "E80B5017098950FC58AAD83C8C14978E"})", kSetupChecksum, false},
      {R"({"size": "7", "checksum": "e80b5017098950fc58aad83c8c14978e"})", kSetupChecksum, false},
      {R"({"size": "6", "checksum": "other"})", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mConfirm);
    LogCapture log;
    // A new folder per row, since a rejected record is deleted and must not affect the next row.
    TempFolder folder;
    const std::string file = folder.WriteFile("Setup.exe", "abcdef");
    const std::string confirm = folder.WriteFile("Setup.exe.confirm", c.mConfirm);
    EXPECT_EQ(IsConfirmValid(file, confirm, c.mExpected), c.mValid);
    EXPECT_EQ(fs::exists(confirm), c.mValid);
  }
}

TEST(IsConfirmValidErrorsTest, UnparsableConfirmFileIsLoggedWithTheParserError) {
  LogCapture log;
  TempFolder folder;
  const std::string file = folder.WriteFile("Setup.exe", "abcdef");
  const std::string confirm = folder.WriteFile("Setup.exe.confirm", "not json");
  EXPECT_FALSE(IsConfirmValid(file, confirm));
  // The parser's message starts with the file name and the line number in parentheses, hence the
  // "(" right after the path.
  EXPECT_EQ(log.Count("Error reading confirm file " + confirm + "("), 1u);
}

// Nesting this deep overflows the stack of a recursive reader.
TEST(IsConfirmValidErrorsTest, DeeplyNestedConfirmFileIsUnreadableNotACrash) {
  LogCapture log;
  TempFolder folder;
  const std::string file = folder.WriteFile("Setup.exe", "abcdef");
  // Size and extension stand before the million open brackets, yet neither may be used from a
  // record that cannot be parsed to its end.
  const std::string confirm =
      folder.WriteFile("Setup.exe.confirm", R"({"size": "6", "extension": ".zip", "x": )" + std::string(1000000, '['));
  // Has to run before IsConfirmValid, which deletes the record; afterwards ".exe" would only show
  // that the record is missing.
  EXPECT_EQ(ReadConfirmExtension(file), ".exe");
  EXPECT_FALSE(IsConfirmValid(file, confirm));
  EXPECT_FALSE(fs::exists(confirm));
}

TEST(IsConfirmValidErrorsTest, MissingConfirmOrFileIsInvalid) {
  LogCapture log;
  TempFolder folder;
  const std::string file = folder.WriteFile("Setup.exe", "abcdef");
  EXPECT_FALSE(IsConfirmValid(file, folder / "Setup.exe.confirm"));
  EXPECT_TRUE(log.Contains("Error reading confirm file " + (folder / "Setup.exe.confirm")));

  // The reverse case: a record whose download is gone is invalid and is removed as well.
  const std::string confirm = folder.WriteFile("gone.exe.confirm", R"({"size": "6"})");
  EXPECT_FALSE(IsConfirmValid(folder / "gone.exe", confirm));
  EXPECT_FALSE(fs::exists(confirm));
}

// Sizes are 64-bit: a file above 2 GiB (sparse, so nothing is written) keeps
// its confirm file.
TEST(IsConfirmValidErrorsTest, FileAboveTwoGiBWithMatchingConfirmIsValid) {
  TempFolder folder;
  const std::string file = folder.WriteFile("big.exe", "");
  // 3 * 1073741824 + 1 = 3221225473, above the signed 32-bit maximum of 2147483647. The int64_t
  // operand keeps the shift itself from overflowing int.
  const int64_t size = (int64_t{3} << 30) + 1;
  fs::resize_file(file, size);
  // The checksum is not this file's own, which does no harm because the validity checks below pass
  // no expected checksum.
  WriteConfirmFile("", kSetupChecksum, ".exe", file);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(ConfirmPathOf(file).string(), tree);
  EXPECT_EQ(tree.get<std::string>("size"), "3221225473");
  EXPECT_TRUE(IsConfirmValid(file, ConfirmPathOf(file).string()));
  // One byte less, 3221225472, must already be noticed. This comes last because the failed check
  // deletes the record.
  fs::resize_file(file, size - 1);
  EXPECT_FALSE(IsConfirmValid(file, ConfirmPathOf(file).string()));
}

}  // namespace
