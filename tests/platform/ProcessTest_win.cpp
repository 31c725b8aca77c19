// Starting programs: real Windows programs, the replacement of a process and
// paths in the ANSI code page.
#include "platform/Process.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "Utf8Files.h"

using namespace Morvane::Platform;
using namespace Morvane::Test;

namespace {

std::string SystemProgram(const char* name) {
  char folder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  return std::string(folder, length) + "\\" + name;
}

// UTF-8 text in the ANSI code page; empty when a character has no equivalent there.
std::string ToAnsi(const std::string& utf8) {
  wchar_t wide[MAX_PATH];
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide, MAX_PATH);
  char ansi[MAX_PATH];
  BOOL usedDefault = FALSE;
  const bool utf8Ansi = GetACP() == CP_UTF8;
  if (length <= 0 ||
      WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, MAX_PATH, nullptr, utf8Ansi ? nullptr : &usedDefault) <= 0 ||
      usedDefault)
    return {};
  return ansi;
}

TEST(ProcessWinTest, RunAndWaitReturnsTheExitCodeOfAWindowsProgram) {
  EXPECT_EQ(RunAndWait(SystemProgram("cmd.exe"), {"cmd.exe", "/c", "exit", "3"}), 3);
  EXPECT_EQ(RunAndWait(SystemProgram("cmd.exe"), {"cmd.exe", "/c", "exit", "0"}), 0);
}

TEST(ProcessWinTest, RunAndWaitCannotStartAFileThatIsNoProgram) {
  ScratchFolder folder;
  const std::string file = Utf8PathIn(folder.Path(), "setup.exe");
  WriteUtf8File(file, "not a program\n");
  EXPECT_EQ(RunAndWait(file, {file}), -1);
}

// _execv starts the new program and ends the caller, whose parent sees exit code 0.
TEST(ProcessWinTest, ReplaceProcessStartsTheProgramAndEndsTheCaller) {
  ScratchFolder folder;
  RecordingProgram updater(folder.Path(), "updater", 0);
  RecordingProgram product(Utf8PathIn(folder.Path(), "My Apps"), "My Product", 0);
  EXPECT_EQ(RunAndWait(updater.Path(), {updater.Quoted(), "--replace-with", product.Quoted()}), 0);
  EXPECT_FALSE(updater.WasRun());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!product.WasRun() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(product.Recorded(), "[x y]\n[--disable-auto-update]\n");
}

// Paths from GetKnownFolderPath are in the ANSI code page, not UTF-8.
TEST(ProcessWinTest, RunAndWaitTakesAnsiPaths) {
  ScratchFolder folder;
  RecordingProgram program(Utf8PathIn(folder.Path(), "Téléchargements"), "setup", 6);
  const std::string ansi = ToAnsi(program.Path());
  if (ansi.empty() || ansi == program.Path()) GTEST_SKIP() << "the ANSI code page is UTF-8 or lacks é";
  EXPECT_EQ(RunAndWait(ansi, {"\"" + ansi + "\"", "/NORESTART"}), 6);
  EXPECT_EQ(program.Recorded(), "[/NORESTART]\n");
}

}  // namespace
