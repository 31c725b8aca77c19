/*
 * Exercises the file helpers on real files in a ScratchFolder: creating a new file, overwriting
 * one in place, pinning one so that the bytes checked are the bytes that run, and measuring a
 * volume. The WritableFile tests open, write and close before they read the result back. The
 * PinnedFile tests call Open, then ReadAll, then use Path(), and keep the object alive for as long
 * as they use that path. A refused Open or WriteNewFile must return false and also fill the error
 * string.
 */
#include "platform/SecureFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"
#include "platform/Process.h"
#include "platform/VolumeSpace.h"

namespace stdfs = std::filesystem;
using Morvane::Platform::GetVolumeSpace;
using Morvane::Platform::PinnedFile;
using Morvane::Platform::RunAndWait;
using Morvane::Platform::VolumeSpace;
using Morvane::Platform::WritableFile;
using Morvane::Platform::WriteNewFile;
using Morvane::Test::ReadUtf8File;
using Morvane::Test::RecordingProgram;
using Morvane::Test::ScratchFolder;

namespace {

// Every byte a pinned file hands over, in order.
std::string ReadPinned(PinnedFile& pinned) {
  std::string seen;
  std::string error;
  // The callback may be handed the file in several pieces, so each is appended. A failed read is
  // recorded without ending the test, and whatever had arrived is still returned.
  EXPECT_TRUE(pinned.ReadAll([&seen](const char* data, size_t size) { seen.append(data, size); }, error)) << error;
  return seen;
}

TEST(WriteNewFileTest, WritesTheContentIntoANewFile) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/setup.exe.confirm.1a2b3c4d";
  std::string error;
  ASSERT_TRUE(WriteNewFile(path, "{\"size\": \"6\"}\n", error)) << error;
  EXPECT_EQ(ReadUtf8File(path), "{\"size\": \"6\"}\n");
}

TEST(WriteNewFileTest, RefusesWhatIsAlreadyThereAndLeavesIt) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("taken", "kept");
  std::string error;
  EXPECT_FALSE(WriteNewFile(path, "other", error));
  EXPECT_FALSE(error.empty());
  // Compared as well as the result: a call that emptied the file first and then failed would also
  // return false.
  EXPECT_EQ(ReadUtf8File(path), "kept");
}

// --- WritableFile ---

TEST(WritableFileTest, KeepOpensTheFileWithoutEmptyingIt) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "0123456789");
  WritableFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, WritableFile::Mode::Keep, error)) << error;
  // Two bytes at offset 4 replace only "4" and "5"; 0 to 3 and 6 to 9 stay, and the length remains
  // ten.
  ASSERT_TRUE(file.Seek(4));
  ASSERT_TRUE(file.Write("ab", 2));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadUtf8File(path), "0123ab6789");
}

TEST(WritableFileTest, MissingFileIsNotCreated) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/setup.exe";
  WritableFile file;
  std::string error;
  EXPECT_FALSE(file.Open(path, WritableFile::Mode::Keep, error));
  EXPECT_FALSE(error.empty());
  // Tells a plain refusal from an Open that creates the file and fails afterwards.
  EXPECT_FALSE(stdfs::exists(path));
}

TEST(WritableFileTest, EmptyCutsTheFile) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "old bytes");
  WritableFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, WritableFile::Mode::Empty, error)) << error;
  // One byte over nine: had the old content not been cut, the file would read "xld bytes".
  ASSERT_TRUE(file.Write("x", 1));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadUtf8File(path), "x");
}

TEST(WritableFileTest, FolderInTheFilesPlaceIsRefused) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/setup.exe";
  stdfs::create_directory(path);
  WritableFile file;
  std::string error;
  EXPECT_FALSE(file.Open(path, WritableFile::Mode::Keep, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(file.IsOpen());
  // Write after a failed Open must report failure too, so a caller going on regardless still
  // learns that nothing was stored.
  EXPECT_FALSE(file.Write("x", 1));
}

// --- PinnedFile ---

TEST(PinnedFileTest, HandsOverEveryByteAndNamesAFileWithExactlyThem) {
  ScratchFolder folder;
  std::string content;
  // The 26-letter cycle makes pieces in the wrong order visible: two swapped pieces of 65536
  // bytes, for example, would shift the letters by 16, as 65536 mod 26 is 16.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  const std::string path = folder.WriteFile("setup.exe", content);
  PinnedFile pinned;
  std::string error;
  ASSERT_TRUE(pinned.Open(path, error)) << error;
  EXPECT_EQ(ReadPinned(pinned), content);
  EXPECT_EQ(ReadUtf8File(pinned.Path()), content);
  EXPECT_EQ(stdfs::path(pinned.Path()).filename(), "setup.exe");
}

TEST(PinnedFileTest, MissingFileAndFolderAreRefused) {
  ScratchFolder folder;
  stdfs::create_directory(folder.Path() + "/folder.exe");
  for (const char* name : {"missing.exe", "folder.exe"}) {
    // A fresh object and error for each name, so the second case cannot pass on a message left by
    // the first.
    PinnedFile pinned;
    std::string error;
    EXPECT_FALSE(pinned.Open(folder.Path() + "/" + name, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

// The file that runs keeps the checked bytes, whatever happens at the
// download's own path after the check.
TEST(PinnedFileTest, WhatIsCheckedStaysWhatRunsWhileHeld) {
  ScratchFolder folder;
  const std::string path = folder.WriteFile("setup.exe", "CHECKED");
  PinnedFile pinned;
  std::string error;
  ASSERT_TRUE(pinned.Open(path, error)) << error;
  ASSERT_EQ(ReadPinned(pinned), "CHECKED");

  {
    // Some systems let the swap be attempted (it then lands beside the
    // copy that runs); others refuse it while the file is held.
    std::ofstream swap(path, std::ios::binary | std::ios::trunc);
    if (swap) swap << "SWAPPED-IN";
  }
  std::error_code ignored;
  // The error_code overload does not throw where the system refuses to remove a held file; either
  // outcome is acceptable, as only the pinned content counts.
  stdfs::remove(path, ignored);
  EXPECT_EQ(ReadUtf8File(pinned.Path()), "CHECKED");
}

// The checked program starts from Path() while it is held (on Windows the
// system opens it for execution beside the handle that forbids writing).
TEST(PinnedFileTest, HeldProgramStartsFromItsPath) {
  ScratchFolder folder;
  RecordingProgram program(folder.Path(), "setup", 3);
  PinnedFile pinned;
  std::string error;
  ASSERT_TRUE(pinned.Open(program.Path(), error)) << error;
  ReadPinned(pinned);
  // The first argument is the program's own quoted path, which is why only /S shows up in the
  // record. The expected 3 is the number given to RecordingProgram above.
  EXPECT_EQ(RunAndWait(pinned.Path(), {"\"" + pinned.Path() + "\"", "/S"}), 3);
  EXPECT_EQ(program.Recorded(), "[/S]\n");
}

TEST(VolumeSpaceTest, TellsTheSizeAndTheRoomOfAnExistingFolder) {
  ScratchFolder folder;
  VolumeSpace space;
  ASSERT_TRUE(GetVolumeSpace(folder.Path(), space));
  EXPECT_GT(space.mTotal, 0);
  EXPECT_GE(space.mAvailable, 0);
  EXPECT_LE(space.mAvailable, space.mTotal);
  VolumeSpace ofFile;
  ASSERT_TRUE(GetVolumeSpace(folder.WriteFile("f", "x"), ofFile));
  // Only the total is compared between the two calls: the available room can change at any moment
  // as other programs write to the volume.
  EXPECT_EQ(ofFile.mTotal, space.mTotal);
  EXPECT_FALSE(GetVolumeSpace(folder.Path() + "/missing/folder", space));
}

}  // namespace
