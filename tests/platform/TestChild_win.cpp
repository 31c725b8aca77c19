// Stand-in for installers and products in the Windows tests. Records its
// arguments, one "[argument]" line each, in "<path>.args" and exits with
// the code written in "<path>.exit", the path being the one its trailer names
// (FakeProgramTrailer.h), else its own. With "--replace-with PROGRAM" it
// replaces itself by PROGRAM, as the updater does with the product. With
// "--report-handle VALUE FILE" it records only whether the handle VALUE is
// open on FILE in it (inherited from its parent; VALUE "any" looks at every
// small handle value, for a parent whose handle values are unknown); with
// "--replace-keeping-handle FILE PROGRAM" it opens FILE with an inheritable
// handle and replaces itself by PROGRAM asked to report that handle.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FakeProgramTrailer.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Whether `handle` is open on the same file as `path` here.
bool IsHandleOn(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION seen{}, own{};
  if (!GetFileInformationByHandle(handle, &seen)) return false;
  const HANDLE file =
      CreateFileW(fs::u8path(path).wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(file, &own);
  CloseHandle(file);
  return read && seen.dwVolumeSerialNumber == own.dwVolumeSerialNumber && seen.nFileIndexHigh == own.nFileIndexHigh &&
         seen.nFileIndexLow == own.nFileIndexLow;
}

}  // namespace

int main() {
  const std::vector<std::string> args = Morvane::Platform::GetProcessArguments();
  if (args.size() == 2 && args[0] == "--replace-with") {
    Morvane::Platform::ReplaceProcess(args[1], {"\"" + args[1] + "\"", "\"x y\"", "--disable-auto-update"});
    return 99;  // only reached when the start failed
  }
  if (args.size() == 3 && args[0] == "--replace-keeping-handle") {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(fs::u8path(args[1]).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 97;
    const std::string value = std::to_string(reinterpret_cast<uintptr_t>(file));
    Morvane::Platform::ReplaceProcess(args[2],
                                      {"\"" + args[2] + "\"", "--report-handle", value, "\"" + args[1] + "\""});
    return 99;
  }
  std::vector<std::string> lines = args;
  if (args.size() == 3 && args[0] == "--report-handle") {
    bool inherited = false;
    if (args[1] == "any") {
      for (uintptr_t value = 4; value < 0x10000 && !inherited; value += 4)
        inherited = IsHandleOn(reinterpret_cast<HANDLE>(value), args[2]);
    } else {
      inherited = IsHandleOn(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(args[1]))), args[2]);
    }
    lines = {inherited ? "inherited" : "not inherited"};
  }

  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 98;
  // A copy run from elsewhere records beside the original named in its trailer.
  fs::path path(self);
  std::ifstream image(path, std::ios::binary);
  Morvane::Test::FakeProgramSettings settings;
  if (Morvane::Test::ParseFakeProgramTrailer(
          std::string(std::istreambuf_iterator<char>(image), std::istreambuf_iterator<char>()), settings))
    path = fs::u8path(settings.mRecord);

  // Written aside and renamed, so that a reader never sees half a record.
  fs::path partial = path, record = path;
  partial += L".args.part";
  record += L".args";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << '[' << line << "]\n";
  }
  std::error_code ignored;
  fs::rename(partial, record, ignored);

  fs::path exitFile = path;
  exitFile += L".exit";
  std::ifstream in(exitFile);
  int code = 0;
  in >> code;
  return code;
}
