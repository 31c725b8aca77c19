#include "manager/InstallId.h"

#include <gtest/gtest.h>

#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::UpdateManager::InstallId;

namespace {

const char kKept[] = "0123456789abcdef0123456789abcdef";

// Every byte `fill`; each draw counted in `draws`.
InstallId::RandomSource CountingRandom(int& draws, unsigned char fill = 0xa5) {
  return [&draws, fill](unsigned char* bytes, size_t count) {
    ++draws;
    std::memset(bytes, fill, count);
    return true;
  };
}

TEST(InstallIdTest, MadeOnceKeptAndReadBack) {
  TempFolder folder;
  const fs::path file = InstallId::FileBeside(folder.Path() / "settings" / "installed-versions");
  EXPECT_EQ(file, folder.Path() / "settings" / "install-id");
  int draws = 0;
  InstallId first(file, CountingRandom(draws));
  EXPECT_EQ(first.Get(), "a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5");
  EXPECT_EQ(first.Get(), first.Get());
  EXPECT_EQ(TempFolder::ReadFile(file.string()), first.Get() + "\n");
  InstallId second(file, CountingRandom(draws, 0x00));
  EXPECT_EQ(second.Get(), first.Get());
  EXPECT_EQ(draws, 1);
}

// Anything but one id and its line end is not ours: replaced, with one line.
TEST(InstallIdTest, MalformedFileIsReplacedWithOneLine) {
  const char* const contents[] = {"",
                                  "0123456789abcdef0123456789abcdef",
                                  "0123456789ABCDEF0123456789abcdef\n",
                                  "0123456789abcdef0123456789abcde\n\n",
                                  "0123456789abcdef0123456789abcdef\n\n",
                                  "0123456789abcdef0123456789abcdef\r\n",
                                  "not an id at all\n"};
  for (const char* content : contents) {
    SCOPED_TRACE(content);
    TempFolder folder;
    const std::string file = folder.WriteFile("install-id", content);
    LogCapture log;
    int draws = 0;
    InstallId id(file, CountingRandom(draws, 0x00));
    EXPECT_EQ(id.Get(), std::string(32, '0'));
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(log.Count("Installation id file " + file + " "), 1u) << log.Text();
    EXPECT_EQ(log.Count("replaced by a new id"), 1u) << log.Text();
    EXPECT_EQ(TempFolder::ReadFile(file), std::string(32, '0') + "\n");
  }
}

TEST(InstallIdTest, WellFormedFileIsRead) {
  TempFolder folder;
  const std::string file = folder.WriteFile("install-id", std::string(kKept) + "\n");
  LogCapture log;
  int draws = 0;
  InstallId id(file, CountingRandom(draws));
  EXPECT_EQ(id.Get(), kKept);
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(log.Text(), "");
}

// No settings folder, or no random bytes: the run goes on.
TEST(InstallIdTest, WithoutAFileOrRandomBytesTheRunGoesOn) {
  LogCapture log;
  int draws = 0;
  InstallId withoutFile({}, CountingRandom(draws, 0x11));
  EXPECT_EQ(withoutFile.Get(), std::string(32, '1'));
  EXPECT_EQ(log.Count("using one for this run only"), 1u) << log.Text();
  InstallId withoutRandom({}, [](unsigned char*, size_t) { return false; });
  EXPECT_EQ(withoutRandom.Get(), "");
  EXPECT_EQ(log.Count("No random bytes for an installation id"), 1u) << log.Text();
}

TEST(InstallIdTest, SystemRandomDrawsDifferentIds) {
  TempFolder folder;
  InstallId a(folder.Path() / "a" / "install-id");
  InstallId b(folder.Path() / "b" / "install-id");
  EXPECT_EQ(a.Get().size(), 32u);
  EXPECT_NE(a.Get(), b.Get());
}

}  // namespace
