/*
 * Checks how release notes become a local HTML page: the text conversion, the folder, the file
 * address and the writer. The first three map one string to another and are tested from tables.
 * The writer's tests run on a fixture with a temporary resources folder and a log capture. They
 * tell apart three outcomes: a written page gives its address, a page that cannot or may not be
 * written gives an empty string, and a folder that cannot be created throws.
 */
#include "ReleaseNotesPage.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"

using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// Compared byte for byte, both with the converted text and with the written file, so the blanks
// before some line ends and the CRLF pairs count.
const std::string kStyle =
    "<style type=\"text/css\"> \r\n"
    "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \r\n"
    "li{font-size:18px;} \r\n"
    "h3{font-size:20px;}\r\n"
    "html{background-color:#f7f7f7;}\r\n"
    "p{font-size:18px;}\r\n"
    "</style>\r\n\r\n";

TEST(ReleaseNotesPageContentTest, StyleBlockLineEndsAndPlainQuotes) {
  // Each pair is the notes and the body expected after the style block. Valid characters other
  // than curly quotes pass unchanged. The number of U+FFFD marks matters: the cut sequence E2 80
  // gives two, one per byte, while the overlong C0 AF gives one for both bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Fixed</p>", "<p>Fixed</p>"},
      {"<ul>\n<li>a</li>\n</ul>", "<ul>\r\n<li>a</li>\r\n</ul>"},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D and \xE2\x80\x98single\xE2\x80\x99", "\"quoted\" and 'single'"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      // Invalid UTF-8: a lone continuation byte, a byte that never starts a
      // character, a cut sequence, an overlong form.
      {"a\x80z", "a\xEF\xBF\xBDz"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"end \xE2\x80", "end \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF!", "\xEF\xBF\xBD!"},
  };
  for (const auto& [notes, body] : cases) EXPECT_EQ(ReleaseNotesPageContent(notes), kStyle + body) << notes;
}

TEST(ReleaseNotesFolderTest, TempUnderTheResourcesFolder) {
  EXPECT_EQ(ReleaseNotesFolder("/data/res/"), "/data/res/temp");
  EXPECT_EQ(ReleaseNotesFolder("/data/res"), "/data/res/temp");
  // A closing backslash counts as a separator too, so no slash is added after it.
  EXPECT_EQ(ReleaseNotesFolder("C:\\res\\"), "C:\\res\\temp");
  EXPECT_EQ(ReleaseNotesFolder(""), "temp");
}

// File addresses as browsers take them, on both kinds of systems.
TEST(FileAddressTest, ForwardSlashesAndAThirdSlashBeforeADrive) {
  const struct {
    const char* mPath;
    const char* mAddress;
  } cases[] = {
      {"/tmp/x/temp/soft_A.html", "file:///tmp/x/temp/soft_A.html"},
      {"/", "file:///"},
      {"C:/Users/me/temp/soft_A.html", "file:///C:/Users/me/temp/soft_A.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileAddress(c.mPath), c.mAddress) << c.mPath;
}

class WriteReleaseNotesPageTest : public ::testing::Test {
 protected:
  std::string Resources() const { return mFolder.Path().string() + "/"; }

  LogCapture mLog;
  TempFolder mFolder;
};

TEST_F(WriteReleaseNotesPageTest, WritesThePageAndReturnsItsAddress) {
  const std::string address = WriteReleaseNotesPage(Resources(), "soft", "SKU-1", "<p>New</p>");
  // The type and the identifier, joined by an underscore, form the file name.
  const std::string path = (mFolder.Path() / "temp" / "soft_SKU-1.html").string();
  EXPECT_EQ(address, FileAddress(path));
  // The comparison above takes its expected value from FileAddress itself; these two checks hold
  // the form of the address independently of it.
  EXPECT_EQ(address.rfind("file:///", 0), 0u) << address;
  EXPECT_EQ(address.find('\\'), std::string::npos) << address;
  EXPECT_EQ(TempFolder::ReadFile(path), kStyle + "<p>New</p>");

  // Rewritten, not appended to, on the next merge.
  WriteReleaseNotesPage(Resources(), "soft", "SKU-1", "<p>Newer</p>");
  EXPECT_EQ(TempFolder::ReadFile(path), kStyle + "<p>Newer</p>");
}

TEST_F(WriteReleaseNotesPageTest, NoPageWithoutNotesOrWithoutTheParentFolder) {
  EXPECT_EQ(WriteReleaseNotesPage(Resources(), "soft", "A", ""), "");
  // Empty notes end the call before the folder is created.
  EXPECT_FALSE(boost::filesystem::exists(mFolder.Path() / "temp"));
  // Just the last level, "temp", may be created. A missing parent gives no page and stays missing.
  EXPECT_EQ(WriteReleaseNotesPage(mFolder / "missing/", "soft", "A", "notes"), "");
  EXPECT_FALSE(boost::filesystem::exists(mFolder.Path() / "missing"));
  // An undefined resources folder: "temp" has no parent.
  EXPECT_EQ(WriteReleaseNotesPage("", "soft", "A", "notes"), "");
}

TEST_F(WriteReleaseNotesPageTest, UnopenableFileGivesNoPageSilently) {
  // A folder that already has the page's name makes opening the file fail.
  boost::filesystem::create_directories(mFolder.Path() / "temp" / "soft_A.html");
  EXPECT_EQ(WriteReleaseNotesPage(Resources(), "soft", "A", "notes"), "");
  EXPECT_TRUE(mLog.Lines().empty());
}

TEST_F(WriteReleaseNotesPageTest, FolderThatCannotBeCreatedIsAFileSystemError) {
  // The parent exists but is a plain file, so creating "temp" below it throws, unlike a missing
  // parent.
  const std::string file = mFolder.WriteFile("plain-file", "not a folder");
  EXPECT_THROW(WriteReleaseNotesPage(file + "/", "soft", "A", "notes"), boost::filesystem::filesystem_error);
  // "temp" itself being a file only makes the page impossible to open.
  mFolder.WriteFile("temp", "not a folder");
  EXPECT_EQ(WriteReleaseNotesPage(Resources(), "soft", "A", "notes"), "");
}

TEST_F(WriteReleaseNotesPageTest, NamesThatAreNotPlainFileNamesAreRefused) {
  // The last identifier is built with its length, 3; from the bare literal it would end at the
  // zero byte and be the plain name "a".
  const std::pair<std::string, std::string> keys[] = {
      {"soft", "../../escape"}, {"soft", "a/b"},  {"soft", "a\\b"}, {"soft", "..\\x"},
      {"soft", "C:x"},          {"soft", "a\nb"}, {"so/ft", "A"},   {"soft", std::string("a\0b", 3)},
  };
  for (const auto& [type, id] : keys) {
    EXPECT_EQ(WriteReleaseNotesPage(Resources(), type, id, "notes"), "") << id;
  }
  // One error line for each of the eight refused pairs.
  EXPECT_EQ(mLog.CountMessages("description", CLog::Error, " No release notes page for "), std::size(keys));
  // Nothing was written anywhere, not even the folder.
  size_t entries = 0;
  for (boost::filesystem::recursive_directory_iterator it(mFolder.Path()), end; it != end; ++it) ++entries;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
