// ZIP patches against archives that declare or hold more than they should:
// real archives, real folders and links in a temporary folder.
#include "ArchiveExtraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <Poco/DateTime.h>
#include <Poco/Zip/Compress.h>
#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "ZipBuilder.h"
#include "install/Installer.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::Test::ZipBuilder;
using namespace Morvane::UpdateManager;

namespace {

const uint64_t kMiB = uint64_t(1) << 20;

// Three inputs of ExpansionRefusal and the exact text it must return.
struct RefusalCase {
  const char* mName;
  uint64_t mDeclared;
  uint64_t mArchiveSize;
  uint64_t mFreeSpace;
  const char* mRefusal;  // "" when the archive may be unpacked
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.mName; }

class ExpansionRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExpansionRefusalTest, LimitsDeclaredSizes) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(ExpansionRefusal(c.mDeclared, c.mArchiveSize, c.mFreeSpace), c.mRefusal);
}

// Large enough that free space never decides the cases about the ratio.
const uint64_t kPlenty = uint64_t(1) << 50;
const uint64_t kMax = ~uint64_t(0);

// Both limits are inclusive: 5000 declared bytes fit 5000 free ones, and 200 MiB fit an archive of
// 1 MiB. For an archive of 100 bytes the ratio alone would allow 20000 bytes, yet 64 MiB pass, so
// small archives have a fixed allowance; beyond it the text still speaks of the ratio. In
// HugeArchiveDoesNotOverflow, 200 * (kMax / 2) wraps in 64 bits to kMax - 199, which is below the
// declared kMax - 1, so a plain multiplication would refuse this archive wrongly.
INSTANTIATE_TEST_SUITE_P(
    Limits, ExpansionRefusalTest,
    ::testing::Values(RefusalCase{"FreeSpaceJustEnough", 5000, 1000, 5000, ""},
                      RefusalCase{"FreeSpaceOneByteShort", 5001, 1000, 5000,
                                  "its entries declare 5001 bytes, more than the 5000 bytes free"},
                      RefusalCase{"RatioJustBelow", 200 * kMiB, kMiB, kPlenty, ""},
                      RefusalCase{"RatioJustAbove", 200 * kMiB + 1, kMiB, kPlenty,
                                  "its entries declare 209715201 bytes, more than 200 times its size of 1048576 bytes"},
                      RefusalCase{"SmallArchiveWithinTheAllowance", 64 * kMiB, 100, kPlenty, ""},
                      RefusalCase{"SmallArchiveBeyondTheAllowance", 64 * kMiB + 1, 100, kPlenty,
                                  "its entries declare 67108865 bytes, more than 200 times its size of 100 bytes"},
                      RefusalCase{"HugeArchiveDoesNotOverflow", kMax - 1, kMax / 2, kMax, ""},
                      RefusalCase{"EmptyArchive", 0, 22, 0, ""}),
    [](const auto& info) { return std::string(info.param.mName); });

class ArchiveExtractionTest : public ::testing::Test {
 protected:
  // Sets the target folder on every call and does not create it, so a test can check that a
  // refused archive leaves no destination behind.
  bool Extract(const std::string& archive) {
    mInstaller.mTargetFolder = mDestination.string();
    return mInstaller.ExtractArchive(archive);
  }
  // Counts regular files only. symlink_status looks at the link and not at its target, so a link
  // to a file does not count as one.
  size_t FilesBelow(const fs::path& folder) const {
    size_t files = 0;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
      if (fs::is_regular_file(fs::symlink_status(it->path()))) ++files;
    return files;
  }

  TempFolder mFolder;
  // Only a path at first; the tests that need a folder or a link here make it themselves.
  fs::path mDestination = mFolder.Path() / "dest";
  Installer mInstaller;
  LogCapture mLog;
};

// A real deflate bomb: 70 MiB of zeros in an archive of some kilobytes.
TEST_F(ArchiveExtractionTest, ArchiveThatExpandsTooMuchIsRefusedBeforeAnythingIsWritten) {
  const std::string archive = mFolder / "bomb.zip";
  {
    // The inner block closes the file, so that the size read below is the final one.
    std::ofstream out(archive, std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    // These five bytes come first in the archive and in name order. An extraction that judged
    // entry by entry would write them before it met the zeros; the check must use the sum, 70 MiB
    // + 5 = 73400325 bytes.
    std::istringstream small("first");
    compress.addFile(small, Poco::DateTime(), "a-small.txt", Poco::Zip::ZipCommon::CM_DEFLATE);
    std::istringstream zeros(std::string(70 * kMiB, '\0'));
    compress.addFile(zeros, Poco::DateTime(), "zeros.bin", Poco::Zip::ZipCommon::CM_DEFLATE,
                     Poco::Zip::ZipCommon::CL_MAXIMUM);
    compress.close();
  }
  const uint64_t size = fs::file_size(archive);
  // Deflate shrinks a run of zeros about a thousand times, to some 70 KiB here. 200 times that is
  // about 14 MiB, so the 64 MiB allowance is what applies, and 70 MiB is beyond it.
  ASSERT_LT(size, kMiB);

  EXPECT_FALSE(Extract(archive));

  EXPECT_FALSE(fs::exists(mDestination));
  EXPECT_EQ(
      mLog.CountMessages("install", CLog::Error,
                         "Unzip refused for " + archive + ": its entries declare " + std::to_string(70 * kMiB + 5) +
                             " bytes, more than 200 times its size of " + std::to_string(size) + " bytes"),
      1u)
      << mLog.Text();
}

TEST_F(ArchiveExtractionTest, DeclaredSizesBeyondTheFreeSpaceAreRefused) {
  // 4 GiB less one byte per entry; more than the temporary folder has free
  // once enough entries are added.
  const uint64_t free = FreeSpaceFor(mDestination);
  ASSERT_GT(free, 0u);
  const uint32_t declared = 0xFFFFFFFF;
  ZipBuilder builder;
  uint64_t total = 0;
  // The sum grows after each entry, so the loop ends at the first multiple of the declared size
  // above the free space. With 10 GiB free, 10737418240 bytes, two entries declare 8589934590 and
  // a third brings the sum to 12884901885. The sum needs 64 bits, since a single entry already
  // fills 32.
  for (int i = 0; total <= free; ++i, total += declared) builder.AddDeclaring("f" + std::to_string(i), "x", declared);
  // Each entry holds one byte of content, so adding many costs little; 2000 of them cover nearly 8
  // TiB of free space.
  if (total / declared > 2000) GTEST_SKIP() << "the temporary folder has too much free space for this test";
  const std::string archive = builder.Write(mFolder / "big.zip");

  EXPECT_FALSE(Extract(archive));

  EXPECT_FALSE(fs::exists(mDestination));
  // The archive exceeds the ratio as well, so this also fixes which reason is named: free space.
  // The text ends before the number of free bytes, which may change between the test's measurement
  // and the extraction's.
  EXPECT_EQ(mLog.CountMessages("install", CLog::Error,
                               "Unzip refused for " + archive + ": its entries declare " + std::to_string(total) +
                                   " bytes, more than the "),
            1u)
      << mLog.Text();
}

// The central directory declares the size; an entry that holds more is cut
// there and removed, and the extraction stops.
struct DeclaredSizeCase {
  const char* mName;
  // Bytes the entry really holds, against the size claimed for it in mDeclared.
  size_t mContent;
  uint32_t mDeclared;
  // Both the result expected from Extract and whether a.bin is there afterwards.
  bool mWritten;
  const char* mLogLine;
};

void PrintTo(const DeclaredSizeCase& c, std::ostream* out) { *out << c.mName; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DeclaredSizeTest : public ArchiveExtractionTest, public ::testing::WithParamInterface<DeclaredSizeCase> {};

TEST_P(DeclaredSizeTest, EntryStopsAtItsDeclaredSize) {
  const DeclaredSizeCase& c = GetParam();
  const std::string archive = ZipBuilder()
                                  .AddDeclaring("a.bin", std::string(c.mContent, 'a'), c.mDeclared)
                                  .Add("b.txt", "after")
                                  .Write(mFolder / "patch.zip");

  EXPECT_EQ(Extract(archive), c.mWritten);

  EXPECT_EQ(fs::exists(mDestination / "a.bin"), c.mWritten);
  if (c.mWritten) {
    EXPECT_EQ(fs::file_size(mDestination / "a.bin"), c.mContent);
  }
  // Skipped for the case that succeeds, which has no error line to look for.
  if (*c.mLogLine) {
    EXPECT_EQ(mLog.CountMessages("install", CLog::Error, c.mLogLine), 1u) << mLog.Text();
  }
}

// One byte too many is enough to stop: 5001 against 5000. With 4999 bytes the limit is never
// reached, so the shortfall shows only when the entry ends, and it is reported with a different
// text.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DeclaredSizeTest,
    ::testing::Values(DeclaredSizeCase{"AsDeclared", 5000, 5000, true, ""},
                      DeclaredSizeCase{"OneByteMore", 5001, 5000, false,
                                       "Unzip stopped: entry a.bin expands beyond its declared size of 5000 bytes"},
                      DeclaredSizeCase{"FarMore", 100000, 10, false,
                                       "Unzip stopped: entry a.bin expands beyond its declared size of 10 bytes"},
                      DeclaredSizeCase{"NothingDeclared", 1, 0, false,
                                       "Unzip stopped: entry a.bin expands beyond its declared size of 0 bytes"},
                      DeclaredSizeCase{"LessThanDeclared", 4999, 5000, false,
                                       "Unzip error for entry a.bin: Filesizes do not match."}),
    [](const auto& info) { return std::string(info.param.mName); });

// An entry that outgrows its size ends the whole extraction, unlike an entry refused because of a
// link, after which the others are still unpacked.
TEST_F(ArchiveExtractionTest, ExtractionStopsAtTheEntryThatExpands) {
  const std::string archive =
      ZipBuilder().AddDeclaring("a.bin", std::string(1000, 'a'), 10).Add("b.txt", "b").Write(mFolder / "p.zip");
  EXPECT_FALSE(Extract(archive));
  EXPECT_FALSE(fs::exists(mDestination / "b.txt"));  // entries unpack in name order
}

// A symbolic link below the destination (left there, or planted) must not
// carry an entry elsewhere; other entries are still unpacked.
struct LinkCase {
  const char* mName;
  const char* mLink;   // below the destination
  const char* mEntry;  // entry that would go through it
  bool mLinkToFolder;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.mName; }

class SymbolicLinkTest : public ArchiveExtractionTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SymbolicLinkTest, NothingIsWrittenThroughIt) {
  const LinkCase& c = GetParam();
  const fs::path elsewhere = mFolder.Path() / "elsewhere";
  // The folder exists, so that a write through a folder link would succeed and be found by
  // FilesBelow.
  fs::create_directories(elsewhere);
  const fs::path link = mDestination / c.mLink;
  // For the link a/b this creates dest/a; for a link directly below the destination it creates the
  // destination itself.
  fs::create_directories(link.parent_path());
  // Windows has separate kinds of links for folders and files. target.txt is never created, so a
  // write through the file link would show as a new file.
  if (c.mLinkToFolder)
    fs::create_directory_symlink(elsewhere, link);
  else
    fs::create_symlink(elsewhere / "target.txt", link);
  const std::string archive = ZipBuilder().Add(c.mEntry, "payload").Add("top.txt", "t").Write(mFolder / "p.zip");

  // One refused entry makes the whole result false, although top.txt is unpacked.
  EXPECT_FALSE(Extract(archive));

  EXPECT_EQ(FilesBelow(elsewhere), 0u);
  EXPECT_FALSE(fs::exists(elsewhere / "target.txt"));
  EXPECT_EQ(TempFolder::ReadFile((mDestination / "top.txt").string()), "t");
  // The line names the entry and the link that stopped it: for a/b/c/fine.txt that is dest/a/b,
  // not the full path of the entry.
  EXPECT_EQ(mLog.CountMessages("install", CLog::Error,
                               std::string("Unzip error for entry ") + c.mEntry +
                                   ": Refused to write through the symbolic link " + link.string()),
            1u)
      << mLog.Text();
}

// For the folder entry ok/sub/ the log line carries the check, because FilesBelow does not count
// folders.
INSTANTIATE_TEST_SUITE_P(Links, SymbolicLinkTest,
                         ::testing::Values(LinkCase{"FolderLink", "ok", "ok/fine.txt", true},
                                           LinkCase{"NestedFolderLink", "a/b", "a/b/c/fine.txt", true},
                                           LinkCase{"FolderEntryThroughLink", "ok", "ok/sub/", true},
                                           LinkCase{"FileLink", "fine.txt", "fine.txt", false},
                                           LinkCase{"DanglingFileLink", "new.txt", "new.txt", false}),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST_F(ArchiveExtractionTest, ALinkedDestinationItselfIsUsed) {
  // The destination is the user's choice (a Downloads folder on another disk).
  const fs::path real = mFolder.Path() / "real";
  fs::create_directories(real);
  // The link is the destination and not something below it, so the entry must land in the folder
  // it points to.
  fs::create_directory_symlink(real, mDestination);
  EXPECT_TRUE(Extract(ZipBuilder().Add("ok/fine.txt", "fine").Write(mFolder / "p.zip")));
  EXPECT_EQ(TempFolder::ReadFile((real / "ok" / "fine.txt").string()), "fine");
}

TEST_F(ArchiveExtractionTest, FreeSpaceIsThatOfTheNearestExistingFolder) {
  // None of the three folders exists, so the answer has to come from mFolder, the nearest one that
  // does.
  const uint64_t deep = FreeSpaceFor(mFolder.Path() / "not" / "yet" / "there");
  const fs::space_info space = fs::space(mFolder.Path());
  EXPECT_GT(deep, 0u);
  // Free space can change between two calls, so only bounds are checked and not an equal value.
  EXPECT_LE(deep, space.capacity);
}

}  // namespace
