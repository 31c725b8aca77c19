#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include "PeImageWriter.h"
#include "ScratchFolder.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "PeVersionResource.h"
#include "platform/Module.h"
#endif

using Morvane::Platform::FileVersion;
using Morvane::Platform::GetFileVersion;
using Morvane::Test::BuildPeImage;
using Morvane::Test::PeImageOptions;
using Morvane::Test::ScratchFolder;

namespace {

// "major.minor.build.revision" as read from the file, or "<none>".
std::string VersionOf(const std::string& path) {
  // Marker values: a failed read must leave the caller's most significant half as it was, which
  // the check below tests.
  FileVersion version{0xDEAD, 0xBEEF};
  if (!GetFileVersion(path, version)) {
    EXPECT_EQ(version.mMostSignificant, 0xDEADu) << "touched on failure";
    return "<none>";
  }
  return std::to_string(version.mMostSignificant >> 16) + "." + std::to_string(version.mMostSignificant & 0xFFFF) +
         "." + std::to_string(version.mLeastSignificant >> 16) + "." +
         std::to_string(version.mLeastSignificant & 0xFFFF);
}

PeImageOptions Options(bool pe32Plus, uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
  PeImageOptions options;
  options.mPe32Plus = pe32Plus;
  options.mMajor = major, options.mMinor = minor, options.mBuild = build, options.mRevision = revision;
  return options;
}

struct Image {
  const char* mName;
  PeImageOptions mOptions;
  std::string mExpected;
};

// gtest builds a new fixture for each parameter, so each image gets its own mFolder although the
// file name is the same.
class FileVersionImageTest : public ::testing::TestWithParam<Image> {
 protected:
  ScratchFolder mFolder;
};

TEST_P(FileVersionImageTest, ReadsFixedFileInformation) {
  const std::string path = mFolder.WriteFile("product.exe", BuildPeImage(GetParam().mOptions).mBytes);
  EXPECT_EQ(VersionOf(path), GetParam().mExpected);
}

PeImageOptions WithoutVersion(bool pe32Plus) {
  PeImageOptions options = Options(pe32Plus, 1, 2, 3, 4);
  options.mWithVersionResource = false;
  return options;
}

// 300 does not fit in one byte, and the four different values near 65535 would expose a swapped or
// sign-extended half. The last argument names each case after mName, which gtest requires to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Images, FileVersionImageTest,
                         ::testing::Values(Image{"Pe32Plus", Options(true, 1, 2, 3, 4), "1.2.3.4"},
                                           Image{"Pe32", Options(false, 1, 2, 3, 4), "1.2.3.4"},
                                           Image{"MajorAbove255", Options(true, 300, 0, 0, 0), "300.0.0.0"},
                                           Image{"AllSixteenBits", Options(true, 65535, 65534, 65533, 65532),
                                                 "65535.65534.65533.65532"},
                                           Image{"NoVersionResource", WithoutVersion(true), "<none>"},
                                           Image{"Pe32NoVersionResource", WithoutVersion(false), "<none>"}),
                         [](const auto& info) { return std::string(info.param.mName); });

// Covers a path that does not exist, a folder, an empty file, a text file that merely contains the
// letters MZ and PE, and a file that starts with MZ but has only zeros after it.
TEST(FileVersionTest, OtherFilesHaveNoVersion) {
  ScratchFolder folder;
  EXPECT_EQ(VersionOf(folder.Path() + "/absent.exe"), "<none>");
  EXPECT_EQ(VersionOf(folder.Path()), "<none>");
  EXPECT_EQ(VersionOf(folder.WriteFile("empty.exe", "")), "<none>");
  EXPECT_EQ(VersionOf(folder.WriteFile("script.sh", "#!/bin/sh\necho MZ PE\n")), "<none>");
  EXPECT_EQ(VersionOf(folder.WriteFile("mz-only.exe", "MZ" + std::string(200, '\0'))), "<none>");
}

TEST(FileVersionTest, TruncatedAtEveryStructureBoundary) {
  ScratchFolder folder;
  const auto image = BuildPeImage(Options(true, 1, 2, 3, 4));
  ASSERT_EQ(image.mBoundaries.back(), image.mBytes.size());
  for (size_t cut : image.mBoundaries) {
    const std::string path = folder.WriteFile("cut.exe", image.mBytes.substr(0, cut));
    // Only the whole file (and cuts behind the version block, in the section's padding) keep the version.
    const std::string expected = cut >= image.mFixedFileInfo + 52 ? "1.2.3.4" : "<none>";
    EXPECT_EQ(VersionOf(path), expected) << "cut at " << cut;
  }
}

#ifdef _WIN32
// Files made by real linkers and resource compilers, read through
// GetFileVersionInfoW and through our own reader, which must agree.
std::string OwnReaderVersionOf(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk; text mode on Windows would change line ends
  // and stop at a Ctrl-Z. A file that cannot be opened gives an empty buffer.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FileVersion version;
  if (!Morvane::Platform::ReadPeFileVersion(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), version))
    return "<none>";
  return std::to_string(version.mMostSignificant >> 16) + "." + std::to_string(version.mMostSignificant & 0xFFFF) +
         "." + std::to_string(version.mLeastSignificant >> 16) + "." +
         std::to_string(version.mLeastSignificant & 0xFFFF);
}

// The child program must lie in the same folder as the running test module, since its path is
// derived from there and not from the working directory.
std::string ChildProgram() {
  namespace fs = std::filesystem;
  return (fs::path(Morvane::Platform::GetModuleFilePath()).parent_path() / "platform_test_child.exe").string();
}

TEST(FileVersionWinTest, ReadsWhatTheResourceCompilerWrote) {
  EXPECT_EQ(VersionOf(ChildProgram()), "2.9.300.4");
  EXPECT_EQ(OwnReaderVersionOf(ChildProgram()), "2.9.300.4");
}

TEST(FileVersionWinTest, SystemLibraryAgreesWithOwnReader) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  const std::string library = std::string(folder, length) + "\\kernel32.dll";
  const std::string version = VersionOf(library);
  EXPECT_NE(version, "<none>");
  // An all-zero version would let two readers agree without having read anything useful.
  EXPECT_NE(version, "0.0.0.0");
  EXPECT_EQ(OwnReaderVersionOf(library), version);
}

// The narrow path is in the ANSI code page.
TEST(FileVersionWinTest, AnsiPath) {
  // The byte E9 in the file name below is an accented e only in code page 1252; elsewhere the name
  // could mean another character or none.
  if (GetACP() != 1252) GTEST_SKIP() << "needs code page 1252, have " << GetACP();
  ScratchFolder folder;
  const std::string path = folder.Path() + "\\Caf\xe9.exe";
  ASSERT_TRUE(CopyFileA(ChildProgram().c_str(), path.c_str(), FALSE));
  EXPECT_EQ(VersionOf(path), "2.9.300.4");
}
#endif

}  // namespace
