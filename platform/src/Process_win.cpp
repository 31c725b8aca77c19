#include "platform/Process.h"

#include <windows.h>
#include <process.h>

#include "Text_win.h"

namespace Morvane::Platform {

namespace {

// The argument vector in wide text for the C runtime, which joins it with spaces.
class WideArguments {
 public:
  explicit WideArguments(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) mStrings.push_back(NarrowToWide(argument));
    for (const auto& s : mStrings) mPointers.push_back(s.c_str());
    mPointers.push_back(nullptr);
  }
  const wchar_t* const* Argv() const { return mPointers.data(); }

 private:
  std::vector<std::wstring> mStrings;
  std::vector<const wchar_t*> mPointers;
};

}  // namespace

int ReplaceProcess(const std::string& program, const std::vector<std::string>& arguments) {
  const WideArguments args(arguments);
  _wexecv(NarrowToWide(program).c_str(), args.Argv());
  return -1;
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
  const WideArguments args(arguments);
  const intptr_t result = _wspawnv(_P_WAIT, NarrowToWide(program).c_str(), args.Argv());
  return static_cast<int>(result);
}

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
