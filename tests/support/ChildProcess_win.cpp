#include "ChildProcess.h"

#include <windows.h>

#include <chrono>

#include "platform/CommandLine.h"
#include "platform/Utf8.h"

namespace Morvane::Test {

namespace {

// Exit code given to a killed child; reported as -1 like a signal on POSIX.
constexpr UINT kKilledExitCode = 137;
// How often ReadOutput looks at the pipes while it waits (anonymous pipes
// cannot be waited on).
constexpr DWORD kPipePollMs = 10;

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) entries.push_back(Platform::WideToUtf8(entry));
  FreeEnvironmentStringsW(block);
  return entries;
}

// A block for CreateProcessW: NUL-terminated entries, then one more NUL.
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += Platform::Utf8ToWide(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The program element quoted without escapes (it takes none), each argument
// quoted for CommandLineToArgvW.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = "\"" + program + "\"";
  for (const std::string& argument : arguments) line += " " + Platform::QuoteArgument(argument);
  return Platform::Utf8ToWide(line);
}

// A pipe whose write end the child inherits.
struct Pipe {
  HANDLE mRead = nullptr;
  HANDLE mWrite = nullptr;

  bool Create() {
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&mRead, &mWrite, &inheritable, 0)) return false;
    return SetHandleInformation(mRead, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  void CloseWrite() { Close(mWrite); }
  static void Close(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
  }
};

// Appends what is waiting in the pipe to `text` with the line ends of the C
// runtime's text mode ("\r\n") read back as '\n'; closes the handle at the
// end of the stream. True when something arrived.
bool Drain(HANDLE& pipe, std::string& text) {
  if (!pipe) return false;
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    Pipe::Close(pipe);  // every writer is gone
    return false;
  }
  if (available == 0) return false;
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read, nullptr) || read == 0) {
    Pipe::Close(pipe);
    return false;
  }
  // A "\r" at the end of the earlier part may begin a line end.
  size_t from = text.empty() ? 0 : text.size() - 1;
  text.append(buffer, read);
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at) text.erase(at, 1);
  return true;
}

}  // namespace

struct ChildProcess::Handles {
  HANDLE mProcess = nullptr;
  HANDLE mOutput = nullptr;
  HANDLE mErrors = nullptr;
  bool mKilled = false;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment)
    : mHandles(std::make_unique<Handles>()) {
  Pipe output, errors;
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output.Create() && errors.Create() && input != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output.mWrite;
    startup.hStdError = errors.mWrite;
    std::wstring commandLine = CommandLine(program, arguments);
    std::wstring block =
        EnvironmentBlock(ChangedEnvironment(InheritedEnvironment(), environment, NameCase::Insensitive));
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(Platform::Utf8ToWide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      mHandles->mProcess = process.hProcess;
      mHandles->mOutput = output.mRead;
      mHandles->mErrors = errors.mRead;
      output.mRead = errors.mRead = nullptr;
    }
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  // Only the child keeps the write ends, so the streams end with it.
  output.CloseWrite();
  errors.CloseWrite();
  Pipe::Close(output.mRead);
  Pipe::Close(errors.mRead);
}

ChildProcess::~ChildProcess() {
  Kill();
  if (mHandles->mProcess) {
    WaitForSingleObject(mHandles->mProcess, INFINITE);
    CloseHandle(mHandles->mProcess);
  }
  Pipe::Close(mHandles->mOutput);
  Pipe::Close(mHandles->mErrors);
}

bool ChildProcess::Started() const { return mHandles->mProcess != nullptr; }

bool ChildProcess::ReadOutput(int waitMs, std::string& output, std::string& errors) {
  Handles& h = *mHandles;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const bool arrived = Drain(h.mOutput, output) | Drain(h.mErrors, errors);
    if (!h.mOutput && !h.mErrors) return false;
    if (arrived || std::chrono::steady_clock::now() >= deadline) return true;
    Sleep(kPipePollMs);
  }
}

bool ChildProcess::HasEnded() {
  return mHandles->mProcess && WaitForSingleObject(mHandles->mProcess, 0) == WAIT_OBJECT_0;
}

void ChildProcess::Kill() {
  if (!mHandles->mProcess || HasEnded()) return;
  if (TerminateProcess(mHandles->mProcess, kKilledExitCode)) mHandles->mKilled = true;
}

int ChildProcess::Wait() {
  if (!mHandles->mProcess) return -1;
  WaitForSingleObject(mHandles->mProcess, INFINITE);
  DWORD code = 0;
  if (mHandles->mKilled || !GetExitCodeProcess(mHandles->mProcess, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace Morvane::Test
