/*
 * Runs an installer and waits for its exit code, either as a plain child process or through the
 * shell's elevating verb. Both ways end in a process handle that WaitForExit waits on without a
 * time limit. A failed start goes through FailureOf, which keeps a needed elevation and a declined
 * prompt apart from other errors.
 */
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "ChildProcess_win.h"
#include "Text_win.h"
#include "platform/CommandLine.h"
#include "platform/ProgramStarter.h"
#include "platform/Utf8.h"

namespace Morvane::Platform {

namespace {

const wchar_t* const kElevatingVerb = L"runas";
// ERROR_ELEVATION_REQUIRED, which the MinGW headers do not name.
const DWORD kElevationRequired = 740;
const wchar_t* const kWindowsInstaller = L"\\msiexec.exe";

// Owns a process handle.
class ProcessHandle {
 public:
  explicit ProcessHandle(HANDLE handle) : mHandle(handle) {}
  ~ProcessHandle() {
    // ShellExecuteExW can succeed without giving a process, so the handle may be null.
    if (mHandle) CloseHandle(mHandle);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  HANDLE Get() const { return mHandle; }

 private:
  HANDLE mHandle;
};

// The shell's verbs may use COM; this thread's apartment lasts for one call.
class ComApartment {
 public:
  ComApartment()
      : mInitialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    // Each successful CoInitializeEx, also one that finds the thread already initialised, needs
    // one CoUninitialize; a failed one must have none.
    if (mInitialised) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool mInitialised;
};

StartResult WaitForExit(const ProcessHandle& process) {
  if (WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0)
    return {StartStatus::Failed, -1, SystemErrorText(GetLastError())};
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) return {StartStatus::Failed, -1, SystemErrorText(GetLastError())};
  // A nonzero code still counts as Exited; its meaning is left to the caller.
  return {StartStatus::Exited, static_cast<int>(code), {}};
}

StartResult FailureOf(DWORD code) {
  if (code == kElevationRequired) return {StartStatus::ElevationRequired, -1, SystemErrorText(code)};
  if (code == ERROR_CANCELLED) return {StartStatus::Declined, -1, SystemErrorText(code)};
  return {StartStatus::Failed, -1, SystemErrorText(code)};
}

class WindowsProgramStarter final : public ProgramStarter {
 public:
  StartResult Start(const std::string& program, const std::vector<std::string>& arguments) override {
    const std::wstring application = NarrowToWide(program);
    std::wstring commandLine = NarrowToWide(JoinArguments(arguments));
    PROCESS_INFORMATION info{};
    // No handle of ours beyond the standard ones is inherited by an installer.
    if (!CreateChildProcess(application, commandLine, info)) return FailureOf(GetLastError());
    CloseHandle(info.hThread);
    const ProcessHandle process(info.hProcess);
    return WaitForExit(process);
  }

  StartResult StartElevated(const std::string& program, const std::vector<std::string>& arguments) override {
    const ComApartment apartment;
    const std::wstring file = NarrowToWide(program);
    // The shell takes the program apart from the rest of the command line.
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    // The first argument is dropped: {setup.exe, /S} leaves {/S}, and an empty list stays empty.
    const std::wstring parameters = NarrowToWide(JoinArguments(rest));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS returns the process handle to wait on, NOASYNC keeps the call from returning
    // before its work is done, and NO_UI has errors reported by code instead of a message box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = kElevatingVerb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return FailureOf(GetLastError());
    const ProcessHandle process(info.hProcess);
    if (!process.Get()) return {StartStatus::Failed, -1, "the shell started no process that could be waited for"};
    return WaitForExit(process);
  }

  std::string WindowsInstallerProgram() override {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length leaves out the terminator; a buffer that is too small gives the size
    // needed instead, so MAX_PATH or more means that folder holds no usable path.
    if (length == 0 || length >= MAX_PATH) return {};
    return WideToUtf8(std::wstring(folder, length) + kWindowsInstaller);
  }
};

}  // namespace

ProgramStarter& SystemProgramStarter() {
  static WindowsProgramStarter starter;
  return starter;
}

}  // namespace Morvane::Platform
