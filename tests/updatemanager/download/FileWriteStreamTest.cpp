/*
 * Checks a buffered output stream that writes into an existing file at a chosen position and can
 * keep digests of the file while it writes. The digest tests follow one order: open, seek to the
 * write position, ask for the digest, write in chunks, close, and only then read the digests. They
 * compare those with digests of the bytes read back from disk. Other tests break that order with a
 * later seek, a restart or a refused write, and expect an empty MD5 or SHA-256, with a size of -1
 * where the size is checked.
 */
#include "FileWriteStream.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "TempFolder.h"
#include "TestContent.h"

using Morvane::Test::Md5Of;
using Morvane::Test::Pattern;
using Morvane::Test::Sha256Of;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::FileWriteStream;
using Morvane::UpdateManager::kWithSha256;

namespace {

TEST(FileWriteStreamTest, WritesFromASeekedPositionWithoutTruncating) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", std::string(100, 'a'));
  FileWriteStream out(path);
  ASSERT_TRUE(out.is_open());
  // Ten bytes written at 10 replace bytes 10 to 19 and leave the position at 20. The 80 bytes
  // after them must survive, which shows that opening the file did not empty it.
  out.seekp(10);
  EXPECT_EQ(out.tellp(), 10);
  out.write("0123456789", 10);
  EXPECT_EQ(out.tellp(), 20);
  out.close();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(TempFolder::ReadFile(path), std::string(10, 'a') + "0123456789" + std::string(80, 'a'));
}

// Chunks of the HTTP client's size across several buffer drains: the
// position stays exact between drains and every byte lands once, in order.
TEST(FileWriteStreamTest, ManyChunksAcrossBufferDrainsLandInOrder) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", "");
  // The extra 12345 bytes keep the content from ending on a buffer edge, so a last, partly filled
  // buffer has to be written too.
  const std::string content = Pattern(3 * FileWriteStream::kBufferSize + 12345);
  {
    FileWriteStream out(path);
    for (size_t at = 0; at < content.size(); at += 8192) {
      const size_t count = std::min<size_t>(8192, content.size() - at);
      out.write(content.data() + at, static_cast<std::streamsize>(count));
      ASSERT_EQ(out.tellp(), static_cast<std::streamoff>(at + count));
    }
    // With the stream still open, some bytes must be waiting in its buffer. Nothing calls close
    // here, so the end of this scope has to write them out before the file is read back.
    EXPECT_LT(boost::filesystem::file_size(path), content.size());
  }
  EXPECT_EQ(TempFolder::ReadFile(path), content);
}

// --- The digest kept while writing ----------------------------------------------

struct DigestCase {
  const char* mName;
  size_t mFileSize;  // Bytes on disk before the stream opens.
  size_t mStart;     // Write position when the digest starts.
  size_t mWritten;   // Bytes written after it.
};

// The digest should cover mStart + mWritten bytes, kept ones first. In ResumeOverTheTail it starts
// at 600000 - 32768 = 567232, so it takes in 567232 old bytes and then the new ones, which
// overwrite the last 32768. In RewriteOverALongerFile it covers 30000 bytes, and the 70000 old
// ones after them stay on disk outside it.
const DigestCase kDigestCases[] = {
    {"Fresh", 0, 0, 3 * FileWriteStream::kBufferSize + 123},
    // Enough blocks that the digest's reader waits for the writer and catches up many times.
    {"ManyBlocks", 0, 0, 40 * FileWriteStream::kBufferSize + 7},
    {"NothingWritten", 0, 0, 0},
    {"KeptPartOnly", 1000, 1000, 0},
    // A resume: a kept part longer than one read of it, a tail written again.
    {"ResumeOverTheTail", 600000, 600000 - 32768, 2 * FileWriteStream::kBufferSize + 5},
    {"ResumeOfManyBlocks", 5000000, 5000000 - 32768, 20 * FileWriteStream::kBufferSize},
    // Old bytes beyond the written ones are not covered.
    {"RewriteOverALongerFile", 100000, 0, 30000},
};

// Makes a failing case show up in the test output by its name.
void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.mName; }

class FileWriteDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(FileWriteDigestTest, CoversTheFileFromItsStartToTheWritePosition) {
  const DigestCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.WriteFile("file", std::string(c.mFileSize, 'k'));
  const std::string written = Pattern(c.mWritten);
  FileWriteStream out(path);
  out.seekp(static_cast<std::streamoff>(c.mStart));
  // The digest is asked for after the seek because a later seek would end it. Taking in the kept
  // part must leave the write position where it was, or the next write would land in the wrong
  // place.
  ASSERT_TRUE(out.DigestFromStart());
  EXPECT_EQ(out.tellp(), static_cast<std::streamoff>(c.mStart));
  for (size_t at = 0; at < written.size(); at += 8192)
    out.write(written.data() + at, static_cast<std::streamsize>(std::min<size_t>(8192, written.size() - at)));
  out.close();
  ASSERT_TRUE(out.good());

  const std::string onDisk = TempFolder::ReadFile(path);
  const size_t covered = c.mStart + c.mWritten;
  // The file itself is checked before the digest, so a matching digest cannot hide bytes that
  // landed in the wrong place.
  EXPECT_EQ(onDisk.substr(0, covered), std::string(c.mStart, 'k') + written);
  EXPECT_EQ(out.WrittenDigests().mSize, static_cast<int64_t>(covered));
  EXPECT_EQ(out.WrittenDigests().mMd5, Md5Of(onDisk.substr(0, covered)));
}

// Asked for, a SHA-256 of the same bytes is kept beside the MD5.
TEST_P(FileWriteDigestTest, KeepsTheSha256OfTheSameBytesWhenAsked) {
  const DigestCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.WriteFile("file", std::string(c.mFileSize, 'k'));
  const std::string written = Pattern(c.mWritten);
  FileWriteStream out(path);
  out.seekp(static_cast<std::streamoff>(c.mStart));
  ASSERT_TRUE(out.DigestFromStart(kWithSha256));
  for (size_t at = 0; at < written.size(); at += 8192)
    out.write(written.data() + at, static_cast<std::streamsize>(std::min<size_t>(8192, written.size() - at)));
  out.close();
  ASSERT_TRUE(out.good());

  const std::string covered = TempFolder::ReadFile(path).substr(0, c.mStart + c.mWritten);
  EXPECT_EQ(out.WrittenDigests().mSize, static_cast<int64_t>(covered.size()));
  EXPECT_EQ(out.WrittenDigests().mMd5, Md5Of(covered));
  EXPECT_EQ(out.WrittenDigests().mSha256, Sha256Of(covered));
}

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileWriteDigestTest, ::testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.mName); });

TEST(FileWriteDigestTest, SeekEndsTheDigestAndNoneIsKeptUnlessAsked) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", "");
  {
    FileWriteStream out(path);
    out.write("abc", 3);
    out.close();
    EXPECT_EQ(out.WrittenDigests().mMd5, "");
    // A size of -1 means that no digest was kept. It differs from 0, which the NothingWritten case
    // expects along with the MD5 of empty input.
    EXPECT_EQ(out.WrittenDigests().mSize, -1);
  }
  FileWriteStream out(path);
  ASSERT_TRUE(out.DigestFromStart());
  out.write("abcdef", 6);
  // Going back to 1 makes the X replace the b, giving aXcdef on disk. A digest that simply went on
  // would have been taken of abcdefX, which is not what the file holds.
  out.seekp(1);
  out.write("X", 1);
  out.close();
  ASSERT_TRUE(out.good());
  EXPECT_EQ(TempFolder::ReadFile(path), "aXcdef");
  EXPECT_EQ(out.WrittenDigests().mMd5, "");
  EXPECT_EQ(out.WrittenDigests().mSize, -1);
}

// Emptied for a whole body, the file no longer holds what was digested.
TEST(FileWriteDigestTest, RestartEndsTheDigestUntilAskedAgain) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", "old part");
  FileWriteStream out(path);
  // Position 8 is the end of "old part", so the digest covers 11 bytes before the restart, while
  // the file ends up with only the 5 bytes of "whole".
  out.seekp(8);
  ASSERT_TRUE(out.DigestFromStart());
  out.write("abc", 3);
  out.Restart(path);
  out.write("whole", 5);
  out.close();
  ASSERT_TRUE(out.good());
  EXPECT_EQ(TempFolder::ReadFile(path), "whole");
  EXPECT_EQ(out.WrittenDigests().mMd5, "");
  EXPECT_EQ(out.WrittenDigests().mSize, -1);
}

TEST(FileWriteDigestTest, Sha256OnlyWhenAskedAndNotAfterASeek) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", "");
  {
    FileWriteStream out(path);
    ASSERT_TRUE(out.DigestFromStart());
    out.write("abc", 3);
    out.close();
    EXPECT_EQ(out.WrittenDigests().mMd5, Md5Of("abc"));
    EXPECT_EQ(out.WrittenDigests().mSha256, "");
  }
  FileWriteStream out(path);
  // Here the SHA-256 was asked for, so its empty value at the end comes from the seek and not from
  // a missing request.
  ASSERT_TRUE(out.DigestFromStart(kWithSha256));
  out.write("abcdef", 6);
  out.seekp(1);
  out.write("X", 1);
  out.close();
  ASSERT_TRUE(out.good());
  EXPECT_EQ(out.WrittenDigests().mSha256, "");
}

// A write the file refused leaves no digest to trust.
TEST(FileWriteDigestTest, RefusedWriteKeepsNoDigest) {
  // On Linux this device opens normally but refuses every write as if the disk were full. Systems
  // without it skip the test.
  if (!boost::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileWriteStream out("/dev/full");
  ASSERT_TRUE(out.DigestFromStart());
  const std::string block(8192, 'x');
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  out.close();
  // The state is read after close because a buffered write may meet the refusal only when its
  // bytes are passed on to the file.
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(out.WrittenDigests().mMd5, "");
  EXPECT_EQ(out.WrittenDigests().mSize, -1);
}

TEST(FileWriteStreamTest, MissingFileDoesNotOpen) {
  TempFolder folder;
  FileWriteStream out(folder / "missing");
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
  // Opening must also not create the file: the stream writes only into one that already exists.
  EXPECT_FALSE(boost::filesystem::exists(folder / "missing"));
}

}  // namespace
