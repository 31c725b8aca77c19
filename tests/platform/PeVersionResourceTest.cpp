/*
 * Checks the reading of resources and of the fixed file version from PE images held in memory.
 * BuildPeImage makes a good image and reports where its parts lie; the tests read it whole, cut it
 * short, or apply one Corruption to a copy of its bytes and read that. Outputs of reads that must
 * fail are preset to known values, which have to survive. A further test runs the files of a
 * corpus folder through the same Read helper.
 */
#include "PeVersionResource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "PeImageWriter.h"

using Morvane::Platform::FileVersion;
using Morvane::Platform::ReadPeFileVersion;
using Morvane::Test::BuildPeImage;
using Morvane::Test::PeImage;
using Morvane::Test::PeImageOptions;
using Morvane::Test::PutU16;
using Morvane::Test::PutU32;

namespace {

bool Read(const std::string& bytes, FileVersion& version) {
  return ReadPeFileVersion(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), version);
}

// PE32+ by default, because kRvaCount and kResourceDirectory below fit only that form: in PE32 the
// data directories start 16 bytes earlier, at 96.
PeImage Sample(bool pe32Plus = true) {
  PeImageOptions options;
  options.mPe32Plus = pe32Plus;
  options.mMajor = 1, options.mMinor = 2, options.mBuild = 3, options.mRevision = 4;
  return BuildPeImage(options);
}

TEST(PeVersionResourceTest, ReadsSampleFromMemory) {
  for (bool pe32Plus : {true, false}) {
    FileVersion version;
    ASSERT_TRUE(Read(Sample(pe32Plus).mBytes, version));
    EXPECT_EQ(version.mMostSignificant, 0x00010002u);
    EXPECT_EQ(version.mLeastSignificant, 0x00030004u);
  }
}

// A resource's bytes by type and id, or of the first of its type; a type the
// image lacks gives nothing, nor does an image cut short.
TEST(PeVersionResourceTest, ResourceBytesByTypeAndId) {
  using Morvane::Platform::ReadPeResource;
  const std::string bytes = Sample().mBytes;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<uint8_t> byId, first;
  ASSERT_TRUE(ReadPeResource(data, bytes.size(), Morvane::Platform::kPeResourceVersion, 1, byId));
  ASSERT_TRUE(ReadPeResource(data, bytes.size(), Morvane::Platform::kPeResourceVersion, 0, first));
  EXPECT_EQ(byId, first);
  // 40 bytes before the fixed information and its own 52: three 16-bit words (6), the key's 15
  // characters and terminator in UTF-16 (32), then 2 of padding to a multiple of four.
  ASSERT_GE(byId.size(), 92u);
  const std::u16string key = u"VS_VERSION_INFO";
  // The key follows the three words. Only the low byte of each little-endian unit is compared, the
  // last one at 6 + 2 * 14 = 34.
  for (size_t i = 0; i < key.size(); ++i) EXPECT_EQ(byId[6 + 2 * i], key[i]) << i;

  // One vector serves all the failing reads, so a single check at the end shows that none of them
  // wrote to it.
  std::vector<uint8_t> untouched = {1, 2, 3};
  EXPECT_FALSE(ReadPeResource(data, bytes.size(), Morvane::Platform::kPeResourceManifest, 1, untouched));
  EXPECT_FALSE(ReadPeResource(data, bytes.size(), Morvane::Platform::kPeResourceVersion, 2, untouched));
  // 64 bytes hold the whole DOS header, with the PE header's offset at 0x3C, but nothing of the PE
  // signature that follows at 0x40.
  for (size_t length : {size_t{0}, size_t{64}, bytes.size() / 2})
    EXPECT_FALSE(ReadPeResource(data, length, Morvane::Platform::kPeResourceVersion, 1, untouched)) << length;
  EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

// The fixed information is 52 bytes long, so the shortest readable image ends right behind it;
// with one byte less the read fails and the preset 7 stays. Longer cuts succeed although the
// image's tail is missing.
TEST(PeVersionResourceTest, EveryTruncationBeforeTheFixedInformationFails) {
  const PeImage image = Sample();
  for (size_t length = 0; length < image.mBytes.size(); ++length) {
    FileVersion version{7, 7};
    const bool found = Read(image.mBytes.substr(0, length), version);
    EXPECT_EQ(found, length >= image.mFixedFileInfo + 52) << "length " << length;
    if (!found) {
      EXPECT_EQ(version.mMostSignificant, 7u);
    }
  }
}

// Offsets inside the headers of a PE32+ sample.
constexpr size_t kCoff = 0x44;
// Counted from the start of the file, as kCoff is, so the corruptions use this and kOptionalSize
// without adding a base.
constexpr size_t kSectionCount = kCoff + 2;
constexpr size_t kOptionalSize = kCoff + 16;
// Relative to the optional header, unlike the offsets above: users add mOptionalHeader.
constexpr size_t kRvaCount = 108;
// The directories start at 112 and take 8 bytes each. The resource one has index 2, so its address
// is at 128 and its size at 132.
constexpr size_t kResourceDirectory = 112 + 2 * 8;
// Offsets inside the resource section.
constexpr size_t kTypeDirectory = 0x18, kNameDirectory = 0x30, kDataEntry = 0x48;

// One way to damage an image. mApply takes the offsets from the intact PeImage and writes to the
// separate copy of the bytes; mName becomes part of the test's name, so it must be unique and made
// of letters, digits or underscores.
struct Corruption {
  const char* mName;
  std::function<void(const PeImage&, std::string&)> mApply;
};

class PeCorruptionTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(PeCorruptionTest, AnswersNoVersionInformation) {
  // Built anew for each case, so exactly one corruption is at work; ReadsSampleFromMemory shows
  // that the same image reads well without it.
  const PeImage image = Sample();
  std::string bytes = image.mBytes;
  GetParam().mApply(image, bytes);
  FileVersion version{7, 7};
  EXPECT_FALSE(Read(bytes, version));
  EXPECT_EQ(version.mMostSignificant, 7u);
  EXPECT_EQ(version.mLeastSignificant, 7u);
}

// In the resource section a directory is a 16-byte header plus one 8-byte entry, hence 0, 0x18,
// 0x30 and the data entry at 0x48. An entry's id lies at +16 and its offset at +20, where the top
// bit marks a subdirectory: 0x80000018 makes the type directory its own child, while plain 0x18
// turns the entry into data. Several sizes miss the limit by one: 91 and 93 against 92, 53 against
// 52.
const Corruption kCorruptions[] = {
    {"NoMzSignature", [](const PeImage&, std::string& b) { b[0] = 'Z'; }},
    {"PeHeaderPastEnd", [](const PeImage&, std::string& b) { PutU32(b, 0x3C, 0xFFFFFFF0u); }},
    {"PeHeaderAtLastBytes", [](const PeImage&, std::string& b) { PutU32(b, 0x3C, uint32_t(b.size() - 4)); }},
    {"NoPeSignature", [](const PeImage& i, std::string& b) { b[i.mPeSignature + 1] = 'X'; }},
    {"RomImageMagic", [](const PeImage& i, std::string& b) { PutU16(b, i.mOptionalHeader, 0x107); }},
    {"OptionalHeaderTooSmallForDirectory",
     [](const PeImage&, std::string& b) { PutU16(b, kOptionalSize, kResourceDirectory + 4); }},
    {"OptionalHeaderSizePastEnd", [](const PeImage&, std::string& b) { PutU16(b, kOptionalSize, 0xFFFF); }},
    {"TooFewDirectories", [](const PeImage& i, std::string& b) { PutU32(b, i.mOptionalHeader + kRvaCount, 2); }},
    {"NoResourceDirectory",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mOptionalHeader + kResourceDirectory, 0); }},
    {"ResourceDirectoryLargerThanSection",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mOptionalHeader + kResourceDirectory + 4, 0x201); }},
    {"ResourceDirectoryHugeSize",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mOptionalHeader + kResourceDirectory + 4, 0xFFFFFFFFu); }},
    {"ResourceRvaOutsideSections",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mOptionalHeader + kResourceDirectory, 0x5000); }},
    {"NoSections", [](const PeImage&, std::string& b) { PutU16(b, kSectionCount, 0); }},
    {"AbsurdSectionCount", [](const PeImage&, std::string& b) { PutU16(b, kSectionCount, 0xFFFF); }},
    {"SectionRawDataPastEnd", [](const PeImage& i, std::string& b) { PutU32(b, i.mSectionTable + 20, 0x7FFFFFF0); }},
    {"SectionRawSizePastEnd",
     [](const PeImage& i, std::string& b) {
       // A virtual size of 0 keeps that field from being what limits the section; the raw size
       // then claims 4 GB from a start only 32 bytes before the end, a sum that also overflows 32
       // bits.
       PutU32(b, i.mSectionTable + 8, 0);
       PutU32(b, i.mSectionTable + 16, 0xFFFFFFFFu);
       PutU32(b, i.mSectionTable + 20, uint32_t(b.size() - 0x20));
     }},
    {"VirtualSizeCutsVersionBlock", [](const PeImage& i, std::string& b) { PutU32(b, i.mSectionTable + 8, 0x60); }},
    {"AbsurdEntryCounts",
     [](const PeImage& i, std::string& b) {
       // Named and numbered entries together claim 131070 entries of 8 bytes, far more than the
       // section holds.
       PutU16(b, i.mResourceSection + 12, 0xFFFF);
       PutU16(b, i.mResourceSection + 14, 0xFFFF);
     }},
    {"OnlyNamedEntries",
     [](const PeImage& i, std::string& b) {
       // The one entry now counts as named, so a search among the numbered ones finds no version
       // type.
       PutU16(b, i.mResourceSection + 12, 1);
       PutU16(b, i.mResourceSection + 14, 0);
     }},
    {"TypeDirectoryPointsToItself",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + kTypeDirectory + 20, 0x80000018u); }},
    {"TypeDirectoryPointsToRoot",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + kTypeDirectory + 20, 0x80000000u); }},
    {"LanguageDirectoryPointsToItself",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + kNameDirectory + 20, 0x80000030u); }},
    {"TypeEntryIsData", [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + 20, kTypeDirectory); }},
    {"SubdirectoryPastResourceDirectory",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + 20, 0xFFFFFFFFu); }},
    {"NoVersionInfoId",
     [](const PeImage& i, std::string& b) { PutU32(b, i.mResourceSection + kTypeDirectory + 16, 2); }},
    {"DataRvaOutsideSections", [](const PeImage& i, std::string& b) { PutU32(b, i.mDataEntry, 0x9000); }},
    {"DataRvaNearTop", [](const PeImage& i, std::string& b) { PutU32(b, i.mDataEntry, 0xFFFFFFF0u); }},
    {"DataTooSmall", [](const PeImage& i, std::string& b) { PutU32(b, i.mDataEntry + 4, 91); }},
    {"BlockLongerThanData", [](const PeImage& i, std::string& b) { PutU16(b, i.mVersionInfo, 93); }},
    {"BlockShorterThanFixedInfo", [](const PeImage& i, std::string& b) { PutU16(b, i.mVersionInfo, 91); }},
    {"NoFixedInfo", [](const PeImage& i, std::string& b) { PutU16(b, i.mVersionInfo + 2, 0); }},
    {"ValueLongerThanBlock", [](const PeImage& i, std::string& b) { PutU16(b, i.mVersionInfo + 2, 53); }},
    {"WrongKey", [](const PeImage& i, std::string& b) { b[i.mVersionInfo + 6] = 'X'; }},
    {"WrongSignature", [](const PeImage& i, std::string& b) { PutU32(b, i.mFixedFileInfo, 0xFEEF04BC); }},
};

// The fuzzing corpus, replayed in every build (and under the sanitizers of
// an instrumented one).
TEST(PeVersionResourceTest, FuzzingCorpusEndsInAnswers) {
  // A cross build run elsewhere (under Wine) may not see the source tree.
  if (!std::filesystem::is_directory(PE_CORPUS_DIR)) GTEST_SKIP() << "no corpus at " << PE_CORPUS_DIR;
  size_t files = 0, found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PE_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FileVersion version;
    const bool ok = Read(bytes, version);
    // Either answer is accepted for most files; the count only feeds the lower bound below.
    found += ok;
    ++files;
    if (entry.path().filename() == "pe32plus-version.exe") {
      EXPECT_TRUE(ok);
      EXPECT_EQ(version.mLeastSignificant, 0x00030004u);
    }
  }
  // Keeps the test from passing on a nearly empty corpus, or with a reader that rejects
  // everything.
  EXPECT_GT(files, 8u);
  EXPECT_GE(found, 4u);
}

INSTANTIATE_TEST_SUITE_P(Images, PeCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.mName); });

}  // namespace
