#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "LogCapture.h"
#include "TempFolder.h"
#include "download/ConfirmFile.h"

namespace fs = boost::filesystem;
using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using namespace Morvane::UpdateManager;

namespace {

// What another local user can leave at a confirm file's name in a shared
// Downloads folder: each is refused at once, with one line saying why, and
// the file counts as not downloaded.
TEST(ConfirmFilePlantedTest, LinkFifoAndOtherUsersFileAreRefused) {
  struct Case {
    const char* mName;
    const char* mReason;
  };
  const Case cases[] = {
      {"zero-link", "is a link"}, {"fifo", "is not a regular file"}, {"other", "belongs to another user"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    TempFolder folder;
    const std::string file = folder.WriteFile("Setup.exe", "abcdef");
    const std::string confirm = file + ".confirm";
    const std::string name = c.mName;
    if (name == "zero-link") {
      fs::create_symlink("/dev/zero", confirm);
    } else if (name == "fifo") {
      ASSERT_EQ(::mkfifo(confirm.c_str(), 0666), 0);
    } else {
      folder.WriteFile("Setup.exe.confirm", R"({"size": "6", "extension": ".zip"})");
      if (::chown(confirm.c_str(), 65534, 65534) != 0) continue;  // needs root
    }
    LogCapture log;
    EXPECT_EQ(ReadConfirmExtension(file), ".exe");
    EXPECT_FALSE(IsConfirmValid(file, confirm));
    EXPECT_EQ(log.Count("Error reading confirm file " + confirm + " " + c.mReason), 2u) << log.Text();
    EXPECT_TRUE(fs::exists(file));
  }
}

}  // namespace
