/*
 * Starts programs and adjusts process settings through the Windows API. Both starting functions
 * join the arguments into one wide command line and hand it to CreateChildProcess; one then ends
 * this process, the other waits for the child. They return -1 for a program that could not be
 * started or waited for.
 */
#include "platform/Process.h"

#include <windows.h>
#include <io.h>
#include <process.h>

#include "ChildProcess_win.h"
#include "StreamFile.h"
#include "Text_win.h"
#include "platform/CommandLine.h"

namespace Morvane::Platform {

// Windows cannot swap the program inside a running process, so the child is started beside it and
// this process ends; a return means the start failed.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring commandLine = NarrowToWide(JoinArguments(arguments));
  PROCESS_INFORMATION info{};
  if (!CreateChildProcess(NarrowToWide(program), commandLine, info)) return -1;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // As the runtime's _execv ends its caller: at once, with exit code 0.
  _exit(0);
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring commandLine = NarrowToWide(JoinArguments(arguments));
  PROCESS_INFORMATION info{};
  if (!CreateChildProcess(NarrowToWide(program), commandLine, info)) return -1;
  CloseHandle(info.hThread);
  DWORD code = 0;
  const bool exited =
      WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return exited ? static_cast<int>(code) : -1;
}

bool KeepFileFromChildren(std::filebuf& file) {
  const int fd = StreamFile::Descriptor(file);
  const intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
  return handle != -1 && SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

// Files have no execute bit here, so it is enough that the path exists.
bool MakeExecutableByOwner(const std::string& path) {
  return GetFileAttributesW(NarrowToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool EnterBackgroundPriority(std::string& error) {
  // Lowers the CPU, disk and memory priority of every thread of the process.
  if (SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN)) return true;
  error = "SetPriorityClass: error " + std::to_string(GetLastError());
  return false;
}

}  // namespace Morvane::Platform
