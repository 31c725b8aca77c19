/*
 * Builds the program and argument list that start an installer file: the file itself, or Windows
 * Installer when the path ends in .msi in any letter case. MakeInstallerCommand settles that
 * choice first, and the program, the package arguments and the default silent switches all follow
 * from it. Extra arguments come last, after the silent switches.
 */
#include "install/InstallerCommand.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/CommandLine.h"

namespace Morvane::UpdateManager {

namespace {

const char* const kPackageExtension = ".msi";
const char* const kInstallPackage = "/i";
// Inno Setup: no wizard, no restart of the machine.
const char* const kProgramSilentSwitches[] = {"/VERYSILENT", "/NORESTART"};
// Windows Installer: no interface at all, no restart of the machine.
const char* const kPackageSilentSwitches[] = {"/qn", "/norestart"};

bool EndsWithIgnoringCase(const std::string& text, const std::string& ending) {
  if (text.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), text.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [](char a, char b) {
                      // std::tolower is undefined for negative values other than EOF, so a char
                      // above 127 must become unsigned first.
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

bool IsWindowsInstallerPackage(const std::string& path) { return EndsWithIgnoringCase(path, kPackageExtension); }

std::vector<std::string> DefaultSilentSwitches(bool windowsInstaller) {
  if (windowsInstaller) return {std::begin(kPackageSilentSwitches), std::end(kPackageSilentSwitches)};
  return {std::begin(kProgramSilentSwitches), std::end(kProgramSilentSwitches)};
}

InstallerCommand MakeInstallerCommand(const std::string& path, bool silent,
                                      const std::optional<std::vector<std::string>>& silentSwitches,
                                      const std::string& extraText, const std::string& windowsInstaller) {
  InstallerCommand command;
  command.mWindowsInstaller = IsWindowsInstallerPackage(path);
  command.mProgram = command.mWindowsInstaller ? windowsInstaller : path;
  // The program element takes no escapes: always in quotes, never escaped.
  command.mArguments.push_back(Platform::QuoteArgument(command.mProgram, Platform::Quoting::Always));
  if (command.mWindowsInstaller) {
    command.mArguments.push_back(kInstallPackage);
    command.mArguments.push_back(Platform::QuoteArgument(path, Platform::Quoting::Always));
  }
  std::vector<std::string> arguments;
  // A list that is given but empty means silent with no switches; only an absent one brings the
  // defaults. Without silent, both are ignored.
  if (silent) arguments = silentSwitches ? *silentSwitches : DefaultSilentSwitches(command.mWindowsInstaller);
  const std::vector<std::string> extra = Platform::SplitArguments(extraText);
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // For a silent "setup.msi" with extra text "A=1" the order is program, /i, path, /qn,
  // /norestart, A=1.
  for (const std::string& argument : arguments) command.mArguments.push_back(Platform::QuoteArgument(argument));
  return command;
}

}  // namespace Morvane::UpdateManager
