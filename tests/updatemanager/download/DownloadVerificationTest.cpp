#include "download/DownloadVerification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "FileDigester.h"
#include "LogCapture.h"
#include "TempFolder.h"
#include "TestContent.h"
#include "download/BackgroundDownloader.h"

using Morvane::Test::LogCapture;
using Morvane::Test::Md5Of;
using Morvane::Test::Pattern;
using Morvane::Test::Sha256Of;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;
using Morvane::UpdateManager::ComputeFileChecksum;
using Morvane::UpdateManager::GetFileSize;

namespace {

struct DigestCase {
  const char* mContent;
  const char* mDigest;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfc1321Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << '"' << c.mContent << '"'; }

class ChecksumRfcTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(ChecksumRfcTest, MatchesReferenceDigestInLowerCase) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file.bin", GetParam().mContent);
  EXPECT_EQ(ComputeFileChecksum(path), GetParam().mDigest);
}

INSTANTIATE_TEST_SUITE_P(Rfc1321, ChecksumRfcTest, ::testing::ValuesIn(kRfc1321Cases));

class ChecksumBlockTest : public ::testing::TestWithParam<size_t> {};

// Sizes around the 8192-byte block edges, where a lost or repeated block shows.
TEST_P(ChecksumBlockTest, EqualsDigestOfWholeContent) {
  TempFolder folder;
  const std::string content = Pattern(GetParam());
  const std::string path = folder.WriteFile("file.bin", content);
  const std::string checksum = ComputeFileChecksum(path);
  EXPECT_EQ(checksum, Md5Of(content));
  EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(checksum.size(), 32u);
}

INSTANTIATE_TEST_SUITE_P(BlockEdges, ChecksumBlockTest,
                         ::testing::Values(8191, 8192, 8193, 2 * 8192, 3 * 8192 + 17, 1000003));

TEST(ComputeFileChecksumTest, MissingFileHasNoChecksum) {
  TempFolder folder;
  EXPECT_EQ(ComputeFileChecksum(folder / "missing.exe"), "");
}

// A path that exists but cannot be read has no checksum, not the digest of
// empty input (which an empty download would match).
TEST(ComputeFileChecksumTest, UnreadablePathHasNoChecksum) {
  TempFolder folder;
  boost::filesystem::create_directory(folder / "folder.exe");
  EXPECT_EQ(ComputeFileChecksum(folder / "folder.exe"), "");
}

TEST(GetFileSizeTest, SizesOfFilesAndZeroForEverythingElse) {
  TempFolder folder;
  EXPECT_EQ(GetFileSize(folder.WriteFile("empty", "")), 0);
  EXPECT_EQ(GetFileSize(folder.WriteFile("five", "12345")), 5);
  EXPECT_EQ(GetFileSize(folder / "missing"), 0);
  boost::filesystem::create_directory(folder / "dir");
  EXPECT_EQ(GetFileSize(folder / "dir"), 0);
}

TEST(GetFileSizeTest, SizeAboveFourGiBIsExact) {
  TempFolder folder;
  const std::string path = folder.WriteFile("sparse", "");
  const int64_t size = (int64_t{5} << 30) + 3;
  boost::filesystem::resize_file(path, size);
  EXPECT_EQ(GetFileSize(path), size);
}

// The digest taken while writing stands for the file only when it covers
// all of it; otherwise the file is read, and its own bytes decide.
struct WrittenDigestCase {
  const char* mName;
  const char* mWrittenContent;  // What the digest was taken of ("" for none).
  int64_t mWrittenSize;
  DownloadStatus mStatus;
  const char* mMeasuredContent;  // Content whose MD5 ends in mChecksum.
};

const WrittenDigestCase kWrittenDigestCases[] = {
    // The file on disk is not read: the digest of what was written decides.
    {"CoversTheFile", "what was written", 16, DownloadStatus::Failed, "what was written"},
    {"CoversTheFileAndMatches", "on disk content!", 16, DownloadStatus::Complete, "on disk content!"},
    // Bytes beyond the digest (an old tail): the file is read.
    {"ShorterThanTheFile", "on disk", 7, DownloadStatus::Complete, "on disk content!"},
    {"None", "", -1, DownloadStatus::Complete, "on disk content!"},
};

void PrintTo(const WrittenDigestCase& c, std::ostream* out) { *out << c.mName; }

const char kOnDisk[] = "on disk content!";

// A finished download of kOnDisk, with the downloader and message that
// describe it, for the verification's tables.
class FinishedDownloadTest {
 protected:
  FinishedDownloadTest() : mPath(mFolder.WriteFile("setup.exe", kOnDisk)) {
    mDownloader.mTotalLenght = static_cast<int64_t>(std::string(kOnDisk).size());
    mMessage.mFilePath = mPath;
    mMessage.mExpectedChecksum = Md5Of(kOnDisk);
  }

  TempFolder mFolder;
  const std::string mPath;
  BackgroundDownloader mDownloader;
  DownloadMessage mMessage;
};

class VerifyWrittenDigestTest : public ::testing::TestWithParam<WrittenDigestCase>, protected FinishedDownloadTest {};

TEST_P(VerifyWrittenDigestTest, UsesTheWrittenDigestOnlyWhenItCoversTheFile) {
  const WrittenDigestCase& c = GetParam();
  LogCapture log;
  const std::string content = kOnDisk;
  const std::string path = mPath;
  BackgroundDownloader& downloader = mDownloader;
  const std::string written = *c.mWrittenContent ? Md5Of(c.mWrittenContent) : std::string();

  EXPECT_EQ(VerifyDownload(downloader, mMessage, path, -1, FileDigests{written, "", c.mWrittenSize}), c.mStatus);
  EXPECT_EQ(downloader.mChecksum, Md5Of(c.mMeasuredContent));
  EXPECT_EQ(downloader.mSize, static_cast<int64_t>(content.size()));
  EXPECT_EQ(log.Contains("Bad checksum for " + path), c.mStatus == DownloadStatus::Failed);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyWrittenDigestTest, ::testing::ValuesIn(kWrittenDigestCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// FIPS 180-2 examples; the MD5 of the same pass is the usual one.
TEST(ComputeFileDigestsTest, Sha256MatchesReferenceDigests) {
  TempFolder folder;
  const FileDigests empty = ComputeFileDigests(folder.WriteFile("empty", ""), true);
  EXPECT_EQ(empty.mSha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.mMd5, "d41d8cd98f00b204e9800998ecf8427e");
  const FileDigests abc = ComputeFileDigests(folder.WriteFile("abc", "abc"), true);
  EXPECT_EQ(abc.mSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc.mMd5, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(abc.mSize, 3);
  EXPECT_EQ(ComputeFileDigests(folder / "abc", kMd5Only).mSha256, "");
}

TEST(ComputeFileDigestsTest, BothDigestsCoverEveryBlock) {
  TempFolder folder;
  for (const size_t size : {size_t{8191}, size_t{8193}, size_t{3 * 8192 + 17}}) {
    const std::string content = Pattern(size);
    const FileDigests digests = ComputeFileDigests(folder.WriteFile("file.bin", content), true);
    EXPECT_EQ(digests.mMd5, Md5Of(content)) << size;
    EXPECT_EQ(digests.mSha256, Sha256Of(content)) << size;
    EXPECT_EQ(digests.mSize, static_cast<int64_t>(size));
  }
  const FileDigests missing = ComputeFileDigests(folder / "missing", kWithSha256);
  EXPECT_EQ(missing.mSha256, "");
  EXPECT_EQ(missing.mSize, -1);
  boost::filesystem::create_directory(folder / "folder.exe");
  EXPECT_EQ(ComputeFileDigests(folder / "folder.exe", kWithSha256).mMd5, "");
}

// --- The digest routine both readers feed ---------------------------------

struct DigesterCase {
  const char* mName;
  std::string mInput;
  size_t mPiece;  // Fed in pieces of this size; 0: in one call, even when empty.
  const char* mMd5;
  const char* mSha256;
};

// RFC 1321 and FIPS 180-2 examples, fed whole and in pieces that cut the
// digests' own 64-byte blocks anywhere.
const DigesterCase kDigesterCases[] = {
    {"Empty", "", 0, "d41d8cd98f00b204e9800998ecf8427e",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"NothingFed", "", 1, "d41d8cd98f00b204e9800998ecf8427e",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", 0, "900150983cd24fb0d6963f7d28e17f72",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"AbcByteByByte", "abc", 1, "900150983cd24fb0d6963f7d28e17f72",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocksInPiecesOfSeven", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
     "8215ef0796a20bcaaae116d3876c664a", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

void PrintTo(const DigesterCase& c, std::ostream* out) { *out << c.mName; }

// Feeds `c`'s input to `digester` as the case says.
void Feed(FileDigester& digester, const DigesterCase& c) {
  if (c.mPiece == 0) {
    digester.Update(c.mInput.data(), c.mInput.size());
    return;
  }
  for (size_t at = 0; at < c.mInput.size(); at += c.mPiece)
    digester.Update(c.mInput.data() + at, std::min(c.mPiece, c.mInput.size() - at));
}

class FileDigesterTest : public ::testing::TestWithParam<DigesterCase> {};

TEST_P(FileDigesterTest, BothDigestsAndTheByteCountOfWhatWasFed) {
  const DigesterCase& c = GetParam();
  FileDigester digester(kWithSha256);
  Feed(digester, c);
  const FileDigests digests = digester.Finish();
  EXPECT_EQ(digests.mMd5, c.mMd5);
  EXPECT_EQ(digests.mSha256, c.mSha256);
  EXPECT_EQ(digests.mSize, static_cast<int64_t>(c.mInput.size()));
}

TEST_P(FileDigesterTest, Md5OnlyLeavesTheSha256Empty) {
  const DigesterCase& c = GetParam();
  FileDigester digester(kMd5Only);
  Feed(digester, c);
  const FileDigests digests = digester.Finish();
  EXPECT_EQ(digests.mMd5, c.mMd5);
  EXPECT_EQ(digests.mSha256, "");
  EXPECT_EQ(digests.mSize, static_cast<int64_t>(c.mInput.size()));
}

INSTANTIATE_TEST_SUITE_P(Vectors, FileDigesterTest, ::testing::ValuesIn(kDigesterCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// A SHA-256 named by the release is compared beside the MD5, from the
// written digests when they cover the file and have it, else from the file.
struct Sha256VerifyCase {
  const char* mName;
  const char* mExpectedOf;  // content whose SHA-256 is expected
  const char* mWrittenOf;   // content of the written SHA-256 ("" for none)
  DownloadStatus mStatus;
};

const Sha256VerifyCase kSha256VerifyCases[] = {
    {"FileMatches", "on disk content!", "", DownloadStatus::Complete},
    {"FileDiffers", "another content!", "", DownloadStatus::Failed},
    {"WrittenMatches", "on disk content!", "on disk content!", DownloadStatus::Complete},
    // The file is not read again: what was written decides.
    {"WrittenDiffers", "on disk content!", "what was written", DownloadStatus::Failed},
};

void PrintTo(const Sha256VerifyCase& c, std::ostream* out) { *out << c.mName; }

class VerifySha256Test : public ::testing::TestWithParam<Sha256VerifyCase>, protected FinishedDownloadTest {};

TEST_P(VerifySha256Test, MismatchFailsWithItsOwnLine) {
  const Sha256VerifyCase& c = GetParam();
  LogCapture log;
  const std::string content = kOnDisk;
  const std::string path = mPath;
  BackgroundDownloader& downloader = mDownloader;
  DownloadMessage& message = mMessage;
  message.mExpectedSha256 = Sha256Of(c.mExpectedOf);
  const std::string writtenSha256 = *c.mWrittenOf ? Sha256Of(c.mWrittenOf) : std::string();
  const FileDigests written{Md5Of(content), writtenSha256, static_cast<int64_t>(content.size())};

  EXPECT_EQ(VerifyDownload(downloader, message, path, -1, written), c.mStatus);
  EXPECT_EQ(downloader.mChecksum, Md5Of(content));
  EXPECT_FALSE(log.Contains("Bad checksum for "));
  EXPECT_EQ(log.Contains("Bad SHA-256 for " + path), c.mStatus == DownloadStatus::Failed) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifySha256Test, ::testing::ValuesIn(kSha256VerifyCases),
                         [](const auto& info) { return std::string(info.param.mName); });

// --- The downloader's lines for a finished file ---------------------------

// What every failed check says, worded as users and tests read it.
struct VerifyLineCase {
  const char* mName;
  int64_t mTotalLength;   // The size the server announced.
  bool mExpectsChecksum;  // The message names kOnDisk's MD5, else none.
  DownloadStatus mStatus;
  bool mSizeMeasured;  // mSize is the file's afterwards, else it stays as it was.
  std::string (*mLine)(const std::string& path);
};

const VerifyLineCase kVerifyLineCases[] = {
    {"SizeDiffers", 17, true, DownloadStatus::Failed, true,
     [](const std::string& path) { return "The size of " + path + " is 16 while 17 is expected"; }},
    // An unknown size is said, and left to the checksum.
    {"SizeUnknown", -1, true, DownloadStatus::Complete, false,
     [](const std::string& path) { return "Invalid expected size for " + path + " (-1)"; }},
    {"SizeZero", 0, true, DownloadStatus::Complete, false,
     [](const std::string& path) { return "Invalid expected size for " + path + " (0)"; }},
    {"NoExpectedChecksum", 16, false, DownloadStatus::Failed, true,
     [](const std::string& path) { return "No expected checksum for " + path + ". Can't verify download."; }},
};

void PrintTo(const VerifyLineCase& c, std::ostream* out) { *out << c.mName; }

class VerifyLineTest : public ::testing::TestWithParam<VerifyLineCase>, protected FinishedDownloadTest {};

TEST_P(VerifyLineTest, EachFailedCheckHasItsLine) {
  const VerifyLineCase& c = GetParam();
  LogCapture log;
  const int64_t before = 5;
  mDownloader.mSize = before;
  mDownloader.mTotalLenght = c.mTotalLength;
  if (!c.mExpectsChecksum) mMessage.mExpectedChecksum.clear();

  EXPECT_EQ(VerifyDownload(mDownloader, mMessage, mPath, -1), c.mStatus);
  EXPECT_TRUE(log.Contains(c.mLine(mPath))) << log.Text();
  EXPECT_EQ(mDownloader.mSize, c.mSizeMeasured ? static_cast<int64_t>(std::string(kOnDisk).size()) : before);
  EXPECT_EQ(mDownloader.mChecksum, c.mExpectsChecksum ? Md5Of(kOnDisk) : "");
  EXPECT_FALSE(log.Contains("Bad checksum for "));
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyLineTest, ::testing::ValuesIn(kVerifyLineCases),
                         [](const auto& info) { return std::string(info.param.mName); });

class VerifyComponentTest : public ::testing::Test, protected FinishedDownloadTest {};

// A component's checksum goes to its own slot; the single download's is cleared.
TEST_F(VerifyComponentTest, ChecksumGoesToTheComponentsSlot) {
  mDownloader.mChecksum = "stale";
  mDownloader.mComponentChecksums = {"first", "stale"};

  EXPECT_EQ(VerifyDownload(mDownloader, mMessage, mPath, 1), DownloadStatus::Complete);
  EXPECT_EQ(mDownloader.mComponentChecksums, (std::vector<std::string>{"first", Md5Of(kOnDisk)}));
  EXPECT_EQ(mDownloader.mChecksum, "");
}

// --- The checks themselves ------------------------------------------------

// RFC 1321 and FIPS 180-2 digests of "abc" and of nothing.
const char kAbcMd5[] = "900150983cd24fb0d6963f7d28e17f72";
const char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const FileDigests kAbc{kAbcMd5, kAbcSha256, 3};
const FileDigests kAbcMd5Only{kAbcMd5, "", 3};
// Taken of other bytes but as many as "abc": used, they show the file was not read.
const FileDigests kOtherOfThree{kEmptyMd5, kEmptySha256, 3};

// The failed checks, one bit each, so that a row names them together.
constexpr unsigned kNoFailure = 0;
constexpr unsigned kSize = 1;
constexpr unsigned kNoMd5 = 2;
constexpr unsigned kMd5 = 4;
constexpr unsigned kSha256 = 8;

unsigned Failures(const FileCheck& check) {
  return (check.mWrongSize ? kSize : 0u) | (check.mNoExpectedMd5 ? kNoMd5 : 0u) | (check.mWrongMd5 ? kMd5 : 0u) |
         (check.mWrongSha256 ? kSha256 : 0u);
}

struct CheckFileCase {
  const char* mName;
  bool mExists;  // "abc" on disk, else nothing there.
  int64_t mExpectedSize;
  const char* mExpectedMd5;
  const char* mExpectedSha256;
  FileDigests mTaken;
  FileDigests mCompared;  // The digests the check must report.
  unsigned mFailures;
};

const CheckFileCase kCheckFileCases[] = {
    {"AllMatch", true, 3, kAbcMd5, kAbcSha256, {}, kAbc, kNoFailure},
    {"SizeNotCompared", true, kAnySize, kAbcMd5, "", {}, kAbcMd5Only, kNoFailure},
    {"SizeDiffers", true, 4, kAbcMd5, "", {}, kAbcMd5Only, kSize},
    {"Md5Differs", true, 3, kEmptyMd5, "", {}, kAbcMd5Only, kMd5},
    // The expected text is compared as it is: digits in upper case are another text.
    {"UpperCaseMd5", true, 3, "900150983CD24FB0D6963F7D28E17F72", "", {}, kAbcMd5Only, kMd5},
    {"Sha256Differs", true, 3, kAbcMd5, kEmptySha256, {}, kAbc, kSha256},
    // Nothing to compare with: the file is not even read.
    {"NoExpectedMd5", true, 3, "", kAbcSha256, {}, {}, kNoMd5},
    {"NoExpectedMd5SizeDiffers", true, 4, "", "", {}, {}, kSize | kNoMd5},
    {"MissingFile", false, 3, kAbcMd5, kAbcSha256, {}, {}, kSize | kMd5 | kSha256},
    // Digests taken that cover the file stand for it.
    {"TakenCoverTheFile", true, 3, kAbcMd5, kAbcSha256, kOtherOfThree, kOtherOfThree, kMd5 | kSha256},
    {"TakenCoverTheFileAndMatch", true, 3, kAbcMd5, kAbcSha256, kAbc, kAbc, kNoFailure},
    {"TakenCoverTheFileNoSha256Expected", true, 3, kAbcMd5, "", kOtherOfThree, {kEmptyMd5, "", 3}, kMd5},
    // Otherwise the file is read, and its own bytes decide.
    {"TakenShorterThanTheFile", true, 3, kAbcMd5, kAbcSha256, {kEmptyMd5, kEmptySha256, 2}, kAbc, kNoFailure},
    {"TakenLongerThanTheFile", true, 3, kAbcMd5, kAbcSha256, {kEmptyMd5, kEmptySha256, 4}, kAbc, kNoFailure},
    {"TakenWithoutTheExpectedSha256", true, 3, kAbcMd5, kAbcSha256, {kEmptyMd5, "", 3}, kAbc, kNoFailure},
};

void PrintTo(const CheckFileCase& c, std::ostream* out) { *out << c.mName; }

class CheckFileTest : public ::testing::TestWithParam<CheckFileCase> {};

TEST_P(CheckFileTest, ReportsWhatItMeasuredAndWhichChecksFailed) {
  const CheckFileCase& c = GetParam();
  TempFolder folder;
  const std::string path = c.mExists ? folder.WriteFile("setup.exe", "abc") : folder / "setup.exe";
  LogCapture log;

  const FileCheck check = CheckFile(path, c.mExpectedSize, c.mExpectedMd5, c.mExpectedSha256, c.mTaken);
  EXPECT_EQ(check.mSize, c.mExists ? 3 : 0);
  EXPECT_EQ(check.mDigests.mMd5, c.mCompared.mMd5);
  EXPECT_EQ(check.mDigests.mSha256, c.mCompared.mSha256);
  EXPECT_EQ(check.mDigests.mSize, c.mCompared.mSize);
  EXPECT_EQ(Failures(check), c.mFailures);
  EXPECT_EQ(check.Passed(), c.mFailures == kNoFailure);
  // Each caller words its own lines.
  EXPECT_EQ(log.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckFileTest, ::testing::ValuesIn(kCheckFileCases),
                         [](const auto& info) { return std::string(info.param.mName); });

}  // namespace
