/*
 * Turns the run's status identifiers and the engine's failure reasons into English lines, and
 * gathers these texts into one list. Both lookups return string literals, so callers never free
 * the result, and a value without a case gives an empty string rather than a null pointer.
 */
#include "WindowTexts.h"

namespace Morvane::Updater::Texts {

namespace UM = ::Morvane::UpdateManager;

// There is no default case, so a compiler can warn when a new TextId is left out.
const char* StatusText(TextId text) {
  switch (text) {
    case TextId::Downloading:
      return kDownloading;
    case TextId::Installing:
      return kInstalling;
    case TextId::UpdateFailed:
      return kUpdateFailed;
    case TextId::InstallFailed:
      return kInstallFailed;
    case TextId::ServerBusy:
      return kServerBusy;
  }
  return "";
}

const char* ReasonText(UM::FailureReason reason) {
  switch (reason) {
    case UM::FailureReason::None:
      return "";
    case UM::FailureReason::ServerUnreachable:
      return "The update server could not be reached or sent nothing usable.";
    case UM::FailureReason::DownloadBrokeOff:
      return "The download broke off too often.";
    case UM::FailureReason::FileDamaged:
      return "The downloaded file arrived damaged.";
    case UM::FailureReason::NotSigned:
      return "The release is not signed by the publisher.";
    case UM::FailureReason::OlderThanInstalled:
      return "The release is older than the installed version.";
    case UM::FailureReason::Expired:
      return "The release has expired.";
    case UM::FailureReason::DiskFull:
      return "There is not enough disk space.";
    case UM::FailureReason::NoDownloadFolder:
      return "There is no Downloads folder.";
    case UM::FailureReason::InstallerExitCode:
      // The marker must stay equal to kExitCodePlaceholder, which names the spot for the exit
      // code.
      return "The installer ended with code %1.";
    case UM::FailureReason::AdministratorDeclined:
      return "The administrator prompt was declined.";
    case UM::FailureReason::AnotherInstallation:
      return "Another installation is in progress.";
    case UM::FailureReason::InstallerNotStarted:
      return "The installer could not be started.";
    case UM::FailureReason::InstallerNotSigned:
      return "The installer is not signed by the publisher.";
    case UM::FailureReason::Recalled:
      return "The publisher has withdrawn this release.";
  }
  return "";
}

std::vector<std::string> AllEnglishTexts() {
  // The fixed texts are listed by hand, so a new constant must be added here too.
  std::vector<std::string> texts = {kTitle,         kDownloading,     kInstalling, kUpdateFailed,
                                    kInstallFailed, kLaunchInstaller, kQuit,       kServerBusy};
  // The bound is inclusive and value 0 is left out. A new reason needs a case in ReasonText and
  // must lie within kLastFailureReason; in range but without a case, it would add an empty string.
  for (uint32_t i = 1; i <= static_cast<uint32_t>(UM::kLastFailureReason); ++i)
    texts.push_back(ReasonText(static_cast<UM::FailureReason>(i)));
  return texts;
}

}  // namespace Morvane::Updater::Texts
