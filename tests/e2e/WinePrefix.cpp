#include "WinePrefix.h"

#include <stdexcept>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Morvane::Test {

namespace {

const char kShellFolders[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kDownloadsId[] = "{374DE290-123F-4565-9164-39C4925E467B}";
const char kConnections[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A little-endian 32-bit word as "reg add" reads REG_BINARY data.
std::string HexWord(uint32_t word) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned byte = (word >> shift) & 0xFF;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string HexText(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex = HexWord(static_cast<uint32_t>(text.size()));
  for (const unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

void Require(const ProgramRun& run, const std::string& what) {
  if (run.mExitCode != 0)
    throw std::runtime_error(what + " failed (" + std::to_string(run.mExitCode) + "): " + run.mOutput + run.mErrors);
}

// The prefix's environment, with `environment` added; a name set in both takes
// the value of `environment` (the first entry of a name is the one read).
std::vector<std::string> Combined(const std::vector<std::string>& base, const std::vector<std::string>& environment) {
  std::vector<std::string> all = environment;
  for (const std::string& entry : base) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& change : environment) overridden = overridden || change.rfind(name, 0) == 0;
    if (!overridden) all.push_back(entry);
  }
  return all;
}

}  // namespace

WinePrefix& WinePrefix::Shared() {
  static WinePrefix prefix;
  return prefix;
}

WinePrefix::WinePrefix() : mPrefix(WINE_PREFIX) {
  if (!fs::exists(fs::path(mPrefix) / "system.reg")) {
    fs::create_directories(mPrefix);
    Require(RunTool({"wineboot", "-i"}), "wineboot");
    // Without a window manager Wine would wait for each closing window.
    Require(RunTool({"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"}),
            "turning window management off");
  }
  // A new prefix has automatic proxy detection on, whose discovery would ask
  // the network for a configuration host; also set in a prefix that an
  // earlier run made.
  SetUserProxyScript("");
  WaitUntilIdle();
}

std::vector<std::string> WinePrefix::Environment() const {
  // No Mono or Gecko: their installers would only slow every boot down.
  return {"WINEPREFIX=" + mPrefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
}

ProgramRun WinePrefix::Run(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, int timeoutSeconds) const {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  ProgramRun run = RunProgram(WINE_LOADER, all, Combined(Environment(), environment), timeoutSeconds);
  WaitUntilIdle();
  return run;
}

std::unique_ptr<RunningProgram> WinePrefix::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& environment) const {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return std::make_unique<RunningProgram>(WINE_LOADER, all, Combined(Environment(), environment));
}

void WinePrefix::WaitUntilIdle() const {
  // The server ends a moment after the last program of the prefix.
  RunProgram(WINE_SERVER, {"-w"}, Environment(), 120);
}

void WinePrefix::SetDownloadsFolder(const std::string& folder) const {
  Require(RunTool({"reg", "add", kShellFolders, "/v", kDownloadsId, "/t", "REG_EXPAND_SZ", "/d", WindowsPath(folder),
                   "/f"}),
          "moving the Downloads folder");
}

void WinePrefix::SetDisplayDpi(int dpi) const {
  Require(RunTool({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                   std::to_string(dpi), "/f"}),
          "setting the display's resolution");
  WaitUntilIdle();
}

void WinePrefix::TrustRoot(const std::string& pemFile, bool trusted, const std::string& store) const {
  Require(Run(std::string(WINDOWS_BIN_DIR) + "/trust-root.exe",
              {trusted ? "add" : "remove", WindowsPath(pemFile), store}, {}),
          "changing the certificate store");
}

bool WinePrefix::StoreHas(const std::string& pemFile, const std::string& store) const {
  const ProgramRun run =
      Run(std::string(WINDOWS_BIN_DIR) + "/trust-root.exe", {"has", WindowsPath(pemFile), store}, {});
  if (run.mExitCode != 0 && run.mExitCode != kAbsentExitCode)
    throw std::runtime_error("reading the certificate store failed: " + run.mErrors);
  return run.mExitCode == 0;
}

std::optional<std::string> WinePrefix::RegistryValue(const std::string& key, const std::string& name) const {
  const ProgramRun run = RunTool({"reg", "query", key, "/v", name});
  if (run.mExitCode != 0) return std::nullopt;
  // "    NAME    REG_SZ    VALUE" on a line of its own.
  const std::string marker = "    " + name + "    REG_SZ    ";
  const size_t at = run.mOutput.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + marker.size();
  const size_t end = run.mOutput.find_first_of("\r\n", start);
  return run.mOutput.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void WinePrefix::DeleteRegistryKey(const std::string& key) const { RunTool({"reg", "delete", key, "/f"}); }

void WinePrefix::SetRegistryValue(const std::string& key, const std::string& name, const std::string& type,
                                  const std::string& data) const {
  Require(RunTool({"reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"}), "setting " + key + "\\" + name);
}

void WinePrefix::SetUserProxyScript(const std::string& scriptUrl) const {
  // The Internet Options' layout: version 0x46, a counter, the flags (1: direct
  // allowed, 4: the script; 8, automatic detection, left out), then the
  // proxy, bypass and script texts, each after its length.
  constexpr uint32_t kDirect = 0x1;
  constexpr uint32_t kScript = 0x4;
  const std::string data = HexWord(0x46) + HexWord(0) + HexWord(scriptUrl.empty() ? kDirect : kDirect | kScript) +
                           HexText("") + HexText("") + HexText(scriptUrl) + std::string(64, '0');
  SetRegistryValue(kConnections, "DefaultConnectionSettings", "REG_BINARY", data);
}

std::string WinePrefix::UnixPath(const std::string& windowsPath) const {
  const ProgramRun run = RunTool({"winepath", "-u", windowsPath});
  Require(run, "winepath");
  std::string path = run.mOutput;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

std::string WinePrefix::WindowsPath(const std::string& path) {
  std::string windows = "Z:" + fs::absolute(path).string();
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

ProgramRun WinePrefix::RunTool(const std::vector<std::string>& arguments) const {
  return RunProgram(WINE_LOADER, arguments, Environment(), 120);
}

}  // namespace Morvane::Test
