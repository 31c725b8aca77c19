// FileWriteStream against /dev/full, a device that only POSIX systems have.
#include "FileWriteStream.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

using Morvane::UpdateManager::FileWriteStream;

namespace {

// A device that refuses every write stands in for a full disk.
TEST(FileWriteStreamTest, RefusedWriteMakesTheStreamBad) {
  if (!boost::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileWriteStream out("/dev/full");
  ASSERT_TRUE(out.is_open());
  const std::string block(8192, 'x');
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
  EXPECT_TRUE(out.good());  // Still buffered.
  out.close();
  EXPECT_TRUE(out.bad());
}

}  // namespace
