// Windows programs of the Windows build run under Wine, in one prefix shared
// by every test of a run: made once (the first boot takes seconds), with the
// settings that a desktop without a window manager needs.
//
// Thread rules: one test thread uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RunningProgram.h"

namespace Morvane::Test {

class WinePrefix {
 public:
  // The run's prefix, booted on first use.
  static WinePrefix& Shared();

  // The environment changes that run a program in this prefix.
  std::vector<std::string> Environment() const;

  // Runs a Windows program to its end (and every program it started, such as
  // the product that the updater restarts: all of them share the prefix's
  // server, which ends with its last program).
  ProgramRun Run(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, int timeoutSeconds = 120) const;
  // Starts a Windows program in the background.
  std::unique_ptr<RunningProgram> Start(const std::string& program, const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment) const;
  // Waits until every program of the prefix has ended.
  void WaitUntilIdle() const;

  // Points the user's Downloads folder (the shell's known folder, as a user
  // moving it in Explorer does) to `folder`, a path of this system.
  void SetDownloadsFolder(const std::string& folder) const;
  // Adds the PEM certificate in `pemFile` to one of the current user's
  // certificate stores ("ROOT": trusted roots, "Disallowed": distrusted), or
  // removes it again, for good (the registry-backed store).
  void TrustRoot(const std::string& pemFile, bool trusted, const std::string& store = "ROOT") const;
  // Whether that store, as programs see it, holds the certificate.
  bool StoreHas(const std::string& pemFile, const std::string& store = "ROOT") const;

  // The string value `name` of the registry key `key` (as "reg" names it,
  // "HKCU\\..."), in the 64-bit view; nothing when either is absent.
  std::optional<std::string> RegistryValue(const std::string& key, const std::string& name) const;
  // Removes the registry key `key` with everything below it, if present.
  void DeleteRegistryKey(const std::string& key) const;
  // Sets the value `name` of `key` ("HKLM\\..."), of the "reg" type `type`
  // ("REG_SZ", "REG_DWORD"), to `data` as "reg add" reads it.
  void SetRegistryValue(const std::string& key, const std::string& name, const std::string& type,
                        const std::string& data) const;
  // The user's connection settings (Internet Options): no proxy, automatic
  // detection off, and the configuration script at `scriptUrl` when it is
  // not empty. Every prefix starts with automatic detection off: its
  // discovery (WPAD) would ask the network for a configuration host.
  void SetUserProxyScript(const std::string& scriptUrl) const;
  // The path of this system at which the Windows path `windowsPath` of the
  // prefix lies.
  std::string UnixPath(const std::string& windowsPath) const;

  // Sets the display's resolution (Wine's LogPixels: 96 is 100 %, 144 is
  // 150 %) for the programs started afterwards.
  void SetDisplayDpi(int dpi) const;

  // How a Windows program names the file `path` of this system.
  static std::string WindowsPath(const std::string& path);

 private:
  WinePrefix();
  // Runs a program of Wine's own ("reg", "wineboot") to its end.
  ProgramRun RunTool(const std::vector<std::string>& arguments) const;

  // trust-root's exit code for a certificate the store does not hold.
  static constexpr int kAbsentExitCode = 3;

  std::string mPrefix;
};

}  // namespace Morvane::Test
