// The resources of the Windows program a vendor ships: its manifest, its
// version resource (filled from the build's settings) and its icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PeVersionResource.h"

using namespace Morvane::Platform;

namespace {

// Loads the built program anew for each test and hands out its resources as raw bytes.
class ExecutableResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binary mode keeps line-end bytes unchanged, and the stream-buffer iterators below don't skip
    // whitespace, so offsets in mImage match those in the file.
    std::ifstream in(UPDATER_EXECUTABLE, std::ios::binary);
    ASSERT_TRUE(in) << UPDATER_EXECUTABLE;
    mImage.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A failed read is recorded but doesn't stop the test; callers then work on whatever bytes
  // holds, so those that index into it must check the size first.
  std::vector<uint8_t> Resource(uint32_t type, uint32_t id) const {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadPeResource(mImage.data(), mImage.size(), type, id, bytes)) << type << "/" << id;
    return bytes;
  }

  std::vector<uint8_t> mImage;
};

// Text as the version resource stores it: UTF-16LE, here only ASCII.
std::string Utf16(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// The value that follows `key` in a version resource's string table: after
// the key's terminator and padding to 32 bits, up to its own terminator.
std::string StringValue(const std::vector<uint8_t>& resource, const std::string& key) {
  const std::string bytes(resource.begin(), resource.end());
  // Including the key's two-byte terminator keeps a longer name that merely starts with the key
  // from matching.
  size_t at = bytes.find(Utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return "<absent>";
  // A key of 11 letters takes 22 bytes plus 2 for its terminator. Found at offset 6, that leads to
  // 30, and the padding moves on to 32.
  at += 2 * key.size() + 2;
  while (at % 4 != 0) ++at;
  std::string value;
  // Keeps the low byte of each unit, which is enough for ASCII, and stops at a zero unit or before
  // reading past the end.
  for (; at + 1 < bytes.size() && (bytes[at] || bytes[at + 1]); at += 2) value += bytes[at];
  return value;
}

}  // namespace

TEST_F(ExecutableResourcesTest, ManifestDeclaresLevelDpiSystemsAndLongPaths) {
  const std::vector<uint8_t> bytes = Resource(kPeResourceManifest, 1);
  const std::string manifest(bytes.begin(), bytes.end());
  // These are searched as exact text, so a different attribute order or spacing in the manifest
  // fails too.
  for (const char* element : {
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
           R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
       })
    EXPECT_NE(manifest.find(element), std::string::npos) << element << "\n" << manifest;
  EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

TEST_F(ExecutableResourcesTest, VersionResourceCarriesTheBuildsVersionAndNames) {
  const std::vector<uint8_t> bytes = Resource(kPeResourceVersion, 1);
  EXPECT_EQ(StringValue(bytes, "FileVersion"), UPDATER_PROJECT_VERSION);
  EXPECT_EQ(StringValue(bytes, "ProductVersion"), UPDATER_PROJECT_VERSION);
  EXPECT_EQ(StringValue(bytes, "ProductName"), UPDATER_PRODUCT_NAME);
  EXPECT_EQ(StringValue(bytes, "CompanyName"), UPDATER_COMPANY_NAME);

  FileVersion version;
  ASSERT_TRUE(ReadPeFileVersion(mImage.data(), mImage.size(), version));
  EXPECT_EQ(version.mMostSignificant, (UPDATER_VERSION_MAJOR << 16) | UPDATER_VERSION_MINOR);
  EXPECT_EQ(version.mLeastSignificant, (UPDATER_VERSION_PATCH << 16) | UPDATER_VERSION_TWEAK);
}

// The icon group lists the sizes Windows shows, each an icon of its own.
TEST_F(ExecutableResourcesTest, IconComesInTheSizesWindowsShows) {
  const std::vector<uint8_t> group = Resource(kPeResourceGroupIcon, 0);
  // The count sits in bytes 4 and 5 of a 6-byte header, so the size must be checked before they
  // are read.
  ASSERT_GE(group.size(), 6u);
  const size_t count = group[4] | (group[5] << 8);
  // Guards the loop's reads: each entry takes 14 bytes, so four icons need exactly 62.
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::vector<int> sizes;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = group.data() + 6 + 14 * i;
    // The width has a single byte, so 256 is stored as 0.
    sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
    const uint32_t id = entry[12] | (entry[13] << 8);
    EXPECT_FALSE(Resource(kPeResourceIcon, id).empty()) << id;
  }
  for (int size : {16, 32, 48, 256}) EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
}
