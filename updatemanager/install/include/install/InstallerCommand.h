// How an installer is started: which program, with which command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Morvane::UpdateManager {

// One start of an installer, built by MakeInstallerCommand only.
struct InstallerCommand {
  // What is started: the installer itself, or Windows Installer for a package.
  std::string mProgram;
  // The command-line elements, the program's own first, each written for the
  // Windows split (QuoteArgument).
  std::vector<std::string> mArguments;
  // The package is installed by Windows Installer, whose exit codes differ.
  bool mWindowsInstaller = false;
};

// Whether `path` names a Windows Installer package: it ends in ".msi", in
// any case.
bool IsWindowsInstallerPackage(const std::string& path);

// The switches of a silent run when the description gives none: Inno Setup's
// for programs, Windows Installer's quiet, no-restart pair for packages.
std::vector<std::string> DefaultSilentSwitches(bool windowsInstaller);

// The command for the installer at `path` (unquoted, holding no '"'). A
// package goes through `windowsInstaller` (a full path) as "/i" PACKAGE; a
// silent run adds `silentSwitches`, or DefaultSilentSwitches when unset; the
// `extraText` (command-line text, split by the Windows rules) comes last.
// `windowsInstaller` is used only for a package, and must then not be empty.
InstallerCommand MakeInstallerCommand(const std::string& path, bool silent,
                                      const std::optional<std::vector<std::string>>& silentSwitches,
                                      const std::string& extraText, const std::string& windowsInstaller);

}  // namespace Morvane::UpdateManager
