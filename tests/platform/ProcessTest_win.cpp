// Starting programs: real Windows programs, the replacement of a process and
// paths in the ANSI code page.
#include "platform/Process.h"

#include <winsock2.h>
#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "RecordingProgram.h"
#include "ScratchFolder.h"
#include "StreamFile.h"
#include "Utf8Files.h"
#include "platform/CommandLine.h"
#include "platform/ProgramStarter.h"
#include "platform/Socket.h"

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

// A file of the test's opened with an inheritable handle, as a socket or a
// runtime file of the updater would be.
class InheritableHandle {
 public:
  explicit InheritableHandle(const std::string& path) : mPath(path) {
    WriteUtf8File(path, "ours");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    mHandle = CreateFileW(std::filesystem::u8path(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~InheritableHandle() {
    if (mHandle != INVALID_HANDLE_VALUE) CloseHandle(mHandle);
  }
  InheritableHandle(const InheritableHandle&) = delete;
  InheritableHandle& operator=(const InheritableHandle&) = delete;

  bool IsOpen() const { return mHandle != INVALID_HANDLE_VALUE; }
  // The child's arguments asking it to report whether the handle reached it.
  std::vector<std::string> ReportArguments(const RecordingProgram& child) const {
    return {child.Quoted(), "--report-handle", std::to_string(reinterpret_cast<uintptr_t>(mHandle)),
            "\"" + mPath + "\""};
  }

 private:
  std::string mPath;
  HANDLE mHandle = INVALID_HANDLE_VALUE;
};

// Starts `child` with every inheritable handle, as _wexecv and _wspawnv do:
// shows that the child's report can tell an inherited handle.
void StartInheritingEverything(const RecordingProgram& child, const std::vector<std::string>& arguments) {
  std::wstring commandLine = std::filesystem::u8path(JoinArguments(arguments)).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(std::filesystem::u8path(child.Path()).wstring().c_str(), commandLine.data(), nullptr,
                             nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

struct StartCase {
  const char* mName;
  std::function<void(const RecordingProgram&, const std::vector<std::string>&)> mStart;
  const char* mExpected;
};

// Only the standard handles reach a program we start: an inheritable handle
// of ours is no handle in the product, the installer, or any child.
TEST(ProcessWinTest, NoInheritableHandleOfOursReachesAStartedProgram) {
  const StartCase cases[] = {
      {"every handle inherited (control)", StartInheritingEverything, "[inherited]\n"},
      {"RunAndWait",
       [](const RecordingProgram& child, const std::vector<std::string>& arguments) {
         EXPECT_EQ(RunAndWait(child.Path(), arguments), 0);
       },
       "[not inherited]\n"},
      {"installer start",
       [](const RecordingProgram& child, const std::vector<std::string>& arguments) {
         EXPECT_EQ(SystemProgramStarter().Start(child.Path(), arguments).mStatus, StartStatus::Exited);
       },
       "[not inherited]\n"},
      {"elevated installer start",
       [](const RecordingProgram& child, const std::vector<std::string>& arguments) {
         EXPECT_EQ(SystemProgramStarter().StartElevated(child.Path(), arguments).mStatus, StartStatus::Exited);
       },
       "[not inherited]\n"},
  };
  for (const StartCase& start : cases) {
    ScratchFolder folder;
    const InheritableHandle handle(Utf8PathIn(folder.Path(), "log.txt"));
    ASSERT_TRUE(handle.IsOpen());
    const RecordingProgram child(folder.Path(), "child", 0);
    start.mStart(child, handle.ReportArguments(child));
    EXPECT_EQ(child.Recorded(), start.mExpected) << start.mName;
  }
}

// The updater's own log file and connections are made not inheritable, so
// that even a start passing every inheritable handle leaves them out.
TEST(ProcessWinTest, LogFileAndSocketsAreNotInheritable) {
  ScratchFolder folder;
  const std::string path = Utf8PathIn(folder.Path(), "updater.log");
  for (const bool kept : {false, true}) {
    std::ofstream log(std::filesystem::u8path(path), std::ios::app);
    ASSERT_TRUE(log.is_open());
    if (kept) {
      EXPECT_TRUE(KeepFileFromChildren(*log.rdbuf()));
    }
    const intptr_t handle = _get_osfhandle(StreamFile::Descriptor(*log.rdbuf()));
    ASSERT_NE(handle, -1);
    const RecordingProgram child(folder.Path(), kept ? "kept" : "plain", 0);
    StartInheritingEverything(child, {child.Quoted(), "--report-handle", std::to_string(handle), "\"" + path + "\""});
    EXPECT_EQ(child.Recorded(), kept ? "[not inherited]\n" : "[inherited]\n") << kept;
  }

  WSADATA data{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(socket, INVALID_SOCKET);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags));
  EXPECT_NE(flags & HANDLE_FLAG_INHERIT, 0u) << "sockets are made inheritable";
  KeepSocketFromChildren(static_cast<SocketHandle>(socket));
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  closesocket(socket);
  WSACleanup();
}

// The product that replaces the updater gets none of the updater's handles.
TEST(ProcessWinTest, ReplaceProcessHandsNoInheritableHandleToTheProduct) {
  ScratchFolder folder;
  RecordingProgram updater(folder.Path(), "updater", 0);
  RecordingProgram product(folder.Path(), "product", 0);
  const std::string file = Utf8PathIn(folder.Path(), "log.txt");
  WriteUtf8File(file, "ours");
  EXPECT_EQ(
      RunAndWait(updater.Path(), {updater.Quoted(), "--replace-keeping-handle", "\"" + file + "\"", product.Quoted()}),
      0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!product.WasRun() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(product.Recorded(), "[not inherited]\n");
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
