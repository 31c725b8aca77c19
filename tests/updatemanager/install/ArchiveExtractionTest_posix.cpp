// File names may hold any byte but '/' here: an archive named by a hostile
// server or user still gives one clean log line.
#include <gtest/gtest.h>

#include <fstream>

#include "ArchiveExtraction.h"
#include "HostileText.h"
#include "LogCapture.h"
#include "LogText.h"
#include "TempFolder.h"
#include "ZipBuilder.h"

using Morvane::Test::LogCapture;
using Morvane::Test::TempFolder;
using Morvane::Test::ZipBuilder;
using namespace Morvane::UpdateManager;

namespace {

TEST(ArchiveExtractionPosixTest, HostileArchiveNameIsEscapedInTheRefusal) {
  TempFolder folder;
  ZipBuilder builder;
  builder.AddDeclaring("big", "x", 0xFFFFFFFF);
  const std::string archive = builder.Write(folder / ("patch" + Morvane::Test::kHostileLogText + ".zip"));
  LogCapture log;
  std::ifstream in(archive, std::ios::binary);
  EXPECT_FALSE(ExtractZipArchive(in, archive, folder / "out"));
  EXPECT_EQ(log.Count("Unzip refused for " + LogText(archive) + ": its entries declare "), 1u) << log.Text();
  EXPECT_EQ(Morvane::Test::RawHostileLines(log), std::vector<std::string>());
}

}  // namespace
