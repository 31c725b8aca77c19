#include "ChildProcess_win.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Morvane::Platform {

namespace {

// The standard handle `which` when the child could inherit it, else null.
HANDLE InheritableStandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD flags = 0;
  if (!handle || handle == INVALID_HANDLE_VALUE || !GetHandleInformation(handle, &flags) ||
      !(flags & HANDLE_FLAG_INHERIT))
    return nullptr;
  return handle;
}

// A thread attribute list naming the handles to inherit; deleted with the object.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE> handles) : mHandles(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    mBuffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mBuffer.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    mInitialised = true;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, mHandles.data(),
                                  mHandles.size() * sizeof(HANDLE), nullptr, nullptr))
      mList = list;
  }
  ~HandleListAttribute() {
    if (mInitialised) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mBuffer.data()));
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  // Null when the list could not be made (GetLastError says why).
  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return mList; }

 private:
  std::vector<HANDLE> mHandles;  // Read by the system until the process is created.
  std::vector<char> mBuffer;
  LPPROC_THREAD_ATTRIBUTE_LIST mList = nullptr;
  bool mInitialised = false;
};

}  // namespace

bool CreateChildProcess(const std::wstring& application, std::wstring& commandLine, PROCESS_INFORMATION& info) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  const HANDLE input = InheritableStandardHandle(STD_INPUT_HANDLE);
  const HANDLE output = InheritableStandardHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = InheritableStandardHandle(STD_ERROR_HANDLE);
  std::vector<HANDLE> handles;
  for (const HANDLE handle : {input, output, error}) {
    // The list may name a handle once only (output and error are often one).
    if (handle && std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
  }
  if (handles.empty())
    return CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup.StartupInfo, &info);
  const HandleListAttribute attribute(handles);
  if (!attribute.Get()) return false;
  startup.lpAttributeList = attribute.Get();
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  return CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &info);
}

}  // namespace Morvane::Platform
