// Every English text the window shows; each is also the key of its
// translation in the files of updater/translations.
#pragma once

#include <string>
#include <vector>

#include "UpdateRun.h"
#include "model/FailureReason.h"

namespace Morvane::Updater::Texts {

inline constexpr const char* kTitle = "Auto Update";
inline constexpr const char* kDownloading = "Downloading latest version...";
inline constexpr const char* kInstalling = "Install in progress...";
inline constexpr const char* kUpdateFailed = "Update failed.";
inline constexpr const char* kInstallFailed = "Install failed.";
inline constexpr const char* kLaunchInstaller = "Launch Installer";
inline constexpr const char* kQuit = "Quit";
inline constexpr const char* kServerBusy = "The update server is busy. Trying again shortly...";
// In a reason's text, where the installer's exit code goes.
inline constexpr const char* kExitCodePlaceholder = "%1";

// The English status line a run asks for with `text`.
const char* StatusText(TextId text);

// The English line that names `reason` (with kExitCodePlaceholder for the
// exit code); empty for None and for a cause this program does not know.
const char* ReasonText(UpdateManager::FailureReason reason);

// Every text above and every reason's, in English.
std::vector<std::string> AllEnglishTexts();

}  // namespace Morvane::Updater::Texts
