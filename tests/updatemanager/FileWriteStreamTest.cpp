#include "FileWriteStream.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "TempFolder.h"

using Morvane::Test::TempFolder;
using Morvane::UpdateManager::FileWriteStream;

namespace {

std::string Pattern(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 977);
  return content;
}

TEST(FileWriteStreamTest, WritesFromASeekedPositionWithoutTruncating) {
  TempFolder folder;
  const std::string path = folder.WriteFile("file", std::string(100, 'a'));
  FileWriteStream out(path);
  ASSERT_TRUE(out.is_open());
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
  const std::string content = Pattern(3 * FileWriteStream::kBufferSize + 12345);
  {
    FileWriteStream out(path);
    for (size_t at = 0; at < content.size(); at += 8192) {
      const size_t count = std::min<size_t>(8192, content.size() - at);
      out.write(content.data() + at, static_cast<std::streamsize>(count));
      ASSERT_EQ(out.tellp(), static_cast<std::streamoff>(at + count));
    }
    EXPECT_LT(boost::filesystem::file_size(path), content.size());
  }
  EXPECT_EQ(TempFolder::ReadFile(path), content);
}

TEST(FileWriteStreamTest, MissingFileDoesNotOpen) {
  TempFolder folder;
  FileWriteStream out(folder / "missing");
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
  EXPECT_FALSE(boost::filesystem::exists(folder / "missing"));
}

}  // namespace
