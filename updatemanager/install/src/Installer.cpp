/*
 * Installs one product from a single installer or from a list of components, and runs its
 * uninstaller, as a job of InstallThread. InstallSingle and InstallComponents hand files to
 * InstallFile, which checks the digests and then either unpacks an archive or, after a publisher
 * check where one is required, starts the file. Starting goes through RunWithRetry, RunInstaller
 * and Run to JudgeRun, which leaves the cause of a failure in mRunFailure and mRunExitCode.
 * FailureOfRun has to read these before another run resets them. The FileInstall result tells the
 * callers which status, failure and message to set.
 */
#include "install/Installer.h"
#include "model/FilePaths.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include <Poco/Exception.h>
#include <Poco/Zip/ZipException.h>

#include "ArchiveExtraction.h"
#include "CLog.h"
#include "LogText.h"
#include "authenticode/AuthenticodeReader.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "install/InstallerCommand.h"
#include "model/ProductDescription.h"
#include "net/UrlForLog.h"
#include "platform/CodeSignature.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"
#include "platform/ProgramStarter.h"
#include "platform/SecureFile.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "install";
// Windows Installer's exit codes with a meaning of their own.
const int kRestartRequired = 3010;
const int kRestartStarted = 1641;
const int kUserCancelled = 1602;
const int kAnotherInstallation = 1618;

template <class... Parts>
void Log(int level, const Parts&... parts) {
  CLog::Instance()->Log(kCategory, level, parts...);
}

// Poco's what() is only the exception's name; its display text has the cause.
std::string DescribeException(const std::exception& error) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
  return error.what();
}

// A ZIP archive starts with an entry or, when empty, with its end record.
bool StartsLikeZip(std::istream& in) {
  char signature[4] = {};
  in.read(signature, sizeof signature);
  const bool zip =
      in.gcount() == 4 && (std::memcmp(signature, "PK\3\4", 4) == 0 || std::memcmp(signature, "PK\5\6", 4) == 0);
  // A file shorter than four bytes leaves the stream failed, and seekg does nothing on a failed
  // stream, so the flags are cleared before the rewind. The archive library then reads from the
  // first byte.
  in.clear();
  in.seekg(0);
  return zip;
}

// Whether an interactive run may still succeed after this failure: not when
// the user already said no, nor when the same refusal would come again.
bool IsWorthRetrying(RunFailure failure) {
  return failure == RunFailure::ExitCode || failure == RunFailure::StartFailed ||
         failure == RunFailure::PackageCancelled;
}

}  // namespace

// The status and byte count of an earlier use are reset before ComputeStatus runs. mInitialised is
// set last, so an exception on the way leaves it as it was.
void Installer::Init(const ProductKey& key, const std::string& installerUrl, const std::string& installerChecksum,
                     const fs::path& installerPath, const fs::path& uninstallerPath, const std::string& localVersion,
                     const std::string& latestVersion) {
  mKey = key;
  mInstallerUrl = installerUrl;
  mInstallerChecksum = installerChecksum;
  mInstallerPath = installerPath;
  mUninstallerPath = uninstallerPath;
  mProductStatus = Unknown;
  mDownloadedBytes = 0;
  ComputeStatus(localVersion, latestVersion);
  mInitialised = true;
}

void Installer::AddComponent(const std::string& url, const std::string& checksum, const fs::path& localPath,
                             const std::string& installedHash, const std::string& hash, uint32_t state, bool shared,
                             const std::string& kind, const std::string& name, const std::string& version,
                             const std::string& sha256) {
  // The values stand in the order InstallerComponent takes them, which is not the parameter order:
  // the state comes before the two hashes. Many neighbours are strings, so the compiler would not
  // notice a swap.
  InstallerComponent component{url,    checksum, localPath, state,   installedHash, hash,
                               shared, kind,     name,      version, sha256};
  UpdateComponentState(component);
  mComponents.push_back(std::move(component));
}

// True means that the components are installed instead of the single installer. The order of the
// tests matters: a signed role overrides the URL, the "force" mark and the component states, but
// not the product type, an empty component URL or an empty list.
bool Installer::IsPatchInstall() const {
  if (mKey.mType != "soft") return false;
  const bool allReady = std::all_of(mComponents.begin(), mComponents.end(), [](const InstallerComponent& c) {
    return (c.state == UpdateNeeded || c.state == InstallerAvailable) && c.hash != "unused";
  });
  if (std::any_of(mComponents.begin(), mComponents.end(), [](const InstallerComponent& c) { return c.url.empty(); })) {
    Log(CLog::Error, "Some of the components have empty download URL");
    return false;
  }
  // An empty list passes both tests above (all_of gives true, any_of false), so it is turned away
  // here, before a role or a ".zip" URL could choose components that do not exist.
  if (mComponents.empty()) return false;
  if (!mSignedRole.empty()) return mSignedRole == kRoleComponents;
  const std::string zip = ".zip";
  // The length is tested first because the start position is unsigned: for a three-character URL,
  // 3 - 4 would wrap and compare() would throw. The match is case-sensitive, so ".ZIP" does not
  // count.
  if (mInstallerUrl.size() >= zip.size() &&
      mInstallerUrl.compare(mInstallerUrl.size() - zip.size(), zip.size(), zip) == 0) {
    Log(CLog::Notice, "Force patch install for zip ", UrlForLog(mInstallerUrl));
    return true;
  }
  const bool forced = std::any_of(mComponents.begin(), mComponents.end(),
                                  [](const InstallerComponent& c) { return c.hash == "force"; });
  // In silent mode "force" chooses the components even when allReady is true, a case that the last
  // line of this method would turn down.
  if (forced) {
    if (!mSilent) return false;
    Log(CLog::Notice, "Force patch install in silent mode for product ", LogText(mKey.mId));
    return true;
  }
  // In silent mode, two components that are both UpdateNeeded with ordinary hashes give false, so
  // the single installer is used. If one of them is in a state outside the two accepted above, or
  // its hash is "unused", the result is true.
  return mSilent && !allReady;
}

bool Installer::UsesComponents() const {
  // Once a kind is recorded it wins over IsPatchInstall, whose answer can change with mSilent and
  // the component states, so the install follows the recorded choice.
  if (mDownloadKind == DownloadKind::Undecided) return IsPatchInstall();
  return mDownloadKind == DownloadKind::Components;
}

void Installer::InstallSingle() {
  mInstallProgress = -1.0;
  const std::string path = mInstallerPath.string();
  switch (InstallFile(mInstallerPath, mInstallerChecksum, mInstallerSha256, mSilent, false)) {
    case FileInstall::Done:
      mProductStatus = InstallComplete;
      break;
    case FileInstall::Missing:
      mErrorText = "Installer file does not exist on disk:\n" + path + "\n";
      mFailure = {FailureReason::FileDamaged};
      mProductStatus = InstallError;
      break;
    case FileInstall::Unverified:
      // The status stays "install in progress"; the manager recomputes it.
      mFailure = {FailureReason::FileDamaged};
      break;
    case FileInstall::NoPrivateCopy:
      mFailure = {FailureReason::InstallerNotStarted};
      mProductStatus = InstallError;
      break;
    case FileInstall::UnzipFailed:
      mFailure = {FailureReason::FileDamaged};
      mProductStatus = Error;
      Log(CLog::Error, "Unzip failed of installer ", LogText(path));
      mErrorText = "Unzip failed " + path + "\n";
      break;
    case FileInstall::RunFailed:
      Log(CLog::Error, "Install failed for installer ", LogText(path));
      // Appended, where most other cases assign, because Run and JudgeRun may already have put the
      // cause into mErrorText.
      mErrorText += "\nInstall failed " + path + "\n";
      mFailure = FailureOfRun();
      mProductStatus = InstallError;
      break;
    case FileInstall::NotPublisher:
      mErrorText = "Not signed by the publisher " + path + "\n";
      mFailure = {FailureReason::InstallerNotSigned};
      mProductStatus = InstallError;
      break;
    // FailRun has already set the message and InstallError; a text assigned here would replace the
    // exception's cause.
    case FileInstall::Threw:
      break;
  }
}

void Installer::InstallComponents() {
  mInstallProgress = -1.0;
  // With a filter, only the first component of that kind is installed, whatever its state, and
  // after a failure the status stays as InstallComponent left it.
  if (!mKindFilter.empty()) {
    auto chosen = std::find_if(mComponents.begin(), mComponents.end(),
                               [this](const InstallerComponent& c) { return c.kind == mKindFilter; });
    if (chosen == mComponents.end() || !InstallComponent(*chosen)) return;
  } else {
    if (std::none_of(mComponents.begin(), mComponents.end(),
                     [](const InstallerComponent& c) { return c.state == InstallerAvailable; })) {
      // Nothing would run: reporting success would end the update with nothing installed.
      Log(CLog::Error, "No component to install for product ", LogText(mKey.mId));
      mErrorText = "No component to install\n";
      mProductStatus = InstallError;
      return;
    }
    for (InstallerComponent& component : mComponents) {
      // Components run in list order and the first failure ends the loop; those before it keep the
      // state InstallComplete. InstallError is set here because an unverified file sets no status
      // itself, and it replaces the Error of a failed unpacking.
      if (!InstallComponent(component)) {
        Log(CLog::Error, "Failed to run installer: \"", LogText(component.localPath.string()), "\"");
        mProductStatus = InstallError;
        return;
      }
    }
  }
  mProductStatus = InstallComplete;
}

bool Installer::InstallComponent(InstallerComponent& component) {
  // Without a filter, a component with nothing ready to install is passed over and counts as
  // success, so that the loop in InstallComponents goes on.
  if (mKindFilter.empty() && component.state != InstallerAvailable) return true;
  const std::string path = component.localPath.string();
  // A component's first run is silent whatever mSilent says.
  switch (InstallFile(component.localPath, component.checksum, component.sha256, true, true)) {
    case FileInstall::Done:
      component.state = InstallComplete;
      // One finished component does not finish the product: InstallComplete is set by
      // InstallComponents after the last one.
      mProductStatus = InstallInProgress;
      return true;
    case FileInstall::Missing:
      mErrorText = "File not existing " + path + "\n";
      mFailure = {FailureReason::FileDamaged};
      mProductStatus = InstallError;
      return false;
    case FileInstall::Unverified:
      mFailure = {FailureReason::FileDamaged};
      return false;
    case FileInstall::NoPrivateCopy:
      mFailure = {FailureReason::InstallerNotStarted};
      mProductStatus = InstallError;
      return false;
    case FileInstall::UnzipFailed:
      mFailure = {FailureReason::FileDamaged};
      component.state = Error;
      mProductStatus = Error;
      Log(CLog::Error, "Unzip failed for installer ", LogText(path));
      mErrorText = "Unzip failed " + path + "\n";
      return false;
    case FileInstall::RunFailed:
      mFailure = FailureOfRun();
      mProductStatus = InstallError;
      mErrorText += "\nInstall failed " + path + "\n";
      Log(CLog::Error, "Error during install of ", LogText(path));
      return false;
    case FileInstall::NotPublisher:
      mFailure = {FailureReason::InstallerNotSigned};
      component.state = Error;
      mProductStatus = InstallError;
      mErrorText = "Not signed by the publisher " + path + "\n";
      return false;
    case FileInstall::Threw:
      return false;
  }
  return false;
}

Installer::FileInstall Installer::InstallFile(const fs::path& file, const std::string& checksum,
                                              const std::string& sha256, bool firstSilent, bool component) {
  const std::string path = file.string();
  Log(CLog::Notice, "Run ", LogText(path), " ", LogText(mInstallerArguments));
  try {
    if (!fs::exists(file)) {
      Log(CLog::Error, "\"", LogText(path), "\" does not exist");
      return FileInstall::Missing;
    }
    {
      // Held from the check to the end of the last run: what runs is what was checked.
      Platform::PinnedFile pinned;
      if (!IsVerified(pinned, file, checksum, sha256)) {
        // IsVerified returns false in this case too, but a private copy that could not be made
        // says nothing about the download. It is therefore reported as an installer not started,
        // not as a damaged file.
        if (pinned.CopyFailed()) {
          mErrorText = "No private copy of " + path + " could be made\n";
          return FileInstall::NoPrivateCopy;
        }
        mErrorText = "Checksum failed " + path + "\n";
        return FileInstall::Unverified;
      }
      // Comes after the digest check and before the publisher check, so an archive is unpacked
      // without being asked for a signature. The original path supplies the default destination,
      // the pinned path the bytes.
      if (UnpacksAsZip(file, component))
        return ExtractArchive(file, pinned.Path()) ? FileInstall::Done : FileInstall::UnzipFailed;
      const std::string refusal = mPublisherPins->IsRequired() ? PublisherRefusal(pinned.Path()) : std::string();
      // An empty refusal stands for two cases: no publisher is required, or the signature was
      // accepted.
      if (refusal.empty())
        return RunWithRetry(path, firstSilent, pinned.Path()) ? FileInstall::Done : FileInstall::RunFailed;
      Log(CLog::Error, "Installer ", LogText(path), " is not signed by the publisher: ", LogText(refusal));
    }
    // Closed now (Windows keeps a pinned file from being deleted): the
    // refused file goes, so that no later run can start it.
    boost::system::error_code ignored;
    fs::remove(file, ignored);
    fs::remove(ConfirmPathOf(path), ignored);
    return FileInstall::NotPublisher;
  } catch (const std::exception& error) {
    FailRun(path, error);
    return FileInstall::Threw;
  }
}

// A signed role settles the question without a look at the recorded extension. Under such a role a
// component is always started, even if its recorded extension is ".zip".
bool Installer::UnpacksAsZip(const fs::path& file, bool component) const {
  if (mSignedRole.empty()) return ReadConfirmExtension(file) == ".zip";
  return !component && mSignedRole == kRoleUnzip;
}

std::string Installer::PublisherRefusal(const std::string& runPath) const {
  // The system's verdict can only refuse at this point. Any result other than NotSigned and
  // Refused goes on to the key checks below, and an empty string is returned when those accept the
  // file.
  const Platform::CodeTrustResult trust = Platform::CheckCodeTrust(runPath);
  if (trust.mTrust == Platform::CodeTrust::NotSigned) return "no signature (" + trust.mReason + ")";
  if (trust.mTrust == Platform::CodeTrust::Refused) return "the system refuses the signature: " + trust.mReason;
  if (IsWindowsInstallerPackage(runPath)) {
    // Only the system reads a package's signature.
    if (trust.mTrust != Platform::CodeTrust::Trusted)
      return "a Windows Installer package, whose signature this system cannot check";
    std::string key;
    std::string error;
    if (!Platform::ReadCodeSigner(runPath, key, error)) return error;
    // A signature trusted by the system may belong to any software maker, so the signer's key must
    // also be among the publisher's pins.
    const std::string pin = PinOfPublicKeyInfo(key);
    return mPublisherPins->Contains(pin) ? std::string() : "signature by key " + pin + ": not a publisher key";
  }
  // For a program the signature is read from the file itself, so the pins can be applied even
  // where the system's check gave no clear verdict.
  return mPublisherPins->RefusalOf(ReadAuthenticodeFile(runPath), static_cast<int64_t>(std::time(nullptr)));
}

void Installer::FailRun(const std::string& path, const std::exception& error) {
  const std::string cause = DescribeException(error);
  Log(CLog::Error, "Failed to run installer: ", LogText(cause));
  mErrorText = "Failed to run installer " + path + " " + cause + "\n";
  mProductStatus = InstallError;
}

bool Installer::ExtractArchive(const fs::path& archive, const fs::path& checkedCopy) {
  // Taken from the original file, not from the checked copy, which may lie in another folder.
  const fs::path destination = mTargetFolder.empty() ? archive.parent_path() : fs::path(mTargetFolder);
  std::ifstream in(StreamPath(checkedCopy.empty() ? archive : checkedCopy), std::ios::binary);
  // Returning false gives UnzipFailed in InstallFile, while the exception thrown below for a wrong
  // signature is caught there and becomes Threw. The two end in different product statuses.
  if (!in.is_open()) return false;
  // The library reads anything without a signature as an empty archive.
  if (!StartsLikeZip(in)) throw Poco::Zip::ZipException("Not a ZIP archive", archive.string());
  return ExtractZipArchive(in, archive, destination);
}

bool Installer::IsVerified(Platform::PinnedFile& pinned, const fs::path& file, const std::string& expected,
                           const std::string& expectedSha256) {
  std::string error;
  if (!pinned.Open(file.string(), error)) {
    Log(CLog::Error, "Refused installer ", LogText(file.string()), ": ", LogText(error));
    return false;
  }
  // Downloaded code runs only when its digest is known and matches; a
  // download without an expected checksum is never confirmed anyway.
  const FileCheck check = CheckPinnedFile(pinned, expected, expectedSha256, error);
  if (!error.empty()) Log(CLog::Error, "Cannot read installer ", LogText(file.string()), ": ", LogText(error));
  if (check.mNoExpectedMd5) {
    Log(CLog::Error, "No checksum to verify installer ", LogText(file.string()));
    return false;
  }
  if (check.mWrongMd5) {
    Log(CLog::Error, "Invalid checksum of installer ", LogText(file.string()));
    return false;
  }
  if (check.mWrongSha256) {
    Log(CLog::Error, "Invalid SHA-256 of installer ", LogText(file.string()));
    return false;
  }
  // The tests above choose the log line; Passed() has the last word, for instance after a read
  // error that set none of the three flags.
  return check.Passed();
}

bool Installer::RunWithRetry(const std::string& path, bool firstSilent, const std::string& checkedCopy) {
  // Downloads arrive without the execute permission; this one is verified.
  if (!Platform::MakeExecutableByOwner(path)) Log(CLog::Warning, "Could not make executable ", LogText(path));
  if (RunInstaller(path, firstSilent, checkedCopy)) {
    Log(CLog::Notice, "Install ok for installer ", LogText(path));
    return true;
  }
  // With mSilent set, a silent run that exits with code 5 is followed by an interactive one, but a
  // declined administrator prompt is not. A component runs silently first even when mSilent is
  // off, and then gets no second run. The second run overwrites mRunFailure, so the failure
  // reported is that of the last run.
  if (mSilent && IsWorthRetrying(mRunFailure) && RunInstaller(path, false, checkedCopy)) {
    Log(CLog::Notice, "Install firstly failed with silent install then succeed for installer ", LogText(path));
    return true;
  }
  return false;
}

bool Installer::RunInstaller(const std::string& path, bool silent, const std::string& checkedCopy) {
  const std::string extra = mInstallerArguments;
  const bool ok = Run(path, silent, " installer ", extra, mSilentSwitches, checkedCopy);
  // The extra arguments serve one start: the retry in RunWithRetry, or the next component, runs
  // without them unless they are set again.
  mInstallerArguments.clear();
  return ok;
}

// No switches are handed over, so a silent run takes DefaultSilentSwitches; mSilentSwitches apply
// to the installer only.
bool Installer::RunUninstaller(const std::string& path, bool silent) {
  return Run(path, silent, " uninstaller ", "", std::nullopt);
}

bool Installer::Run(const std::string& path, bool silent, const char* what, const std::string& extraArguments,
                    const std::optional<std::vector<std::string>>& switches, const std::string& checkedCopy) {
  Log(CLog::Notice, "Open", silent ? " silent" : "", what, LogText(path));
  // Reset before anything can return, so that a program that never started leaves -1 and not the
  // exit code of the run before.
  mRunExitCode = -1;
  mRunFailure = RunFailure::None;
  // The caller may hand the path over already quoted.
  const std::string program = checkedCopy.empty() ? Platform::Unquoted(path) : checkedCopy;
  // The child's command line is split with the Windows rules, whose program
  // element cannot carry a double quote: a quote inside the path would spill
  // into the arguments and swallow the switches.
  if (program.empty() || program.find('"') != std::string::npos) {
    Log(CLog::Error, "Refused to start", what, LogText(path), ": not a valid program path");
    mRunFailure = RunFailure::RefusedPath;
    return false;
  }
  std::string windowsInstaller;
  if (IsWindowsInstallerPackage(program)) {
    windowsInstaller = mStarter->WindowsInstallerProgram();
    // MakeInstallerCommand needs a non-empty Windows Installer path for a package, so the run ends
    // here when the system has none. For a program the string stays empty and is not used.
    if (windowsInstaller.empty()) {
      Log(CLog::Error, "Cannot install ", LogText(path),
          ": a Windows Installer package, and this system has no Windows Installer");
      mErrorText += "No Windows Installer for " + path + "\n";
      mRunFailure = RunFailure::NoWindowsInstaller;
      return false;
    }
  }
  // For a silent package without switches of its own, the elements are the Windows Installer
  // program, "/i", the package, the quiet and no-restart pair, and last the extra arguments.
  const InstallerCommand command = MakeInstallerCommand(program, silent, switches, extraArguments, windowsInstaller);
  const Platform::ElevatingRun run = Platform::StartElevatingIfNeeded(*mStarter, command.mProgram, command.mArguments);
  if (run.mElevated)
    Log(CLog::Notice, "Started", what, LogText(path),
        " through the administrator prompt: it needs administrator rights");
  // Judged under the original path, so that messages name the downloaded file and not the private
  // copy that was started.
  return JudgeRun(path, run.mResult, command.mWindowsInstaller);
}

bool Installer::JudgeRun(const std::string& path, const Platform::StartResult& result, bool windowsInstaller) {
  switch (result.mStatus) {
    case Platform::StartStatus::Declined:
      Log(CLog::Error, "Administrator prompt declined for ", LogText(path));
      mErrorText += "Administrator rights refused for " + path + "\n";
      mRunFailure = RunFailure::PromptDeclined;
      return false;
    case Platform::StartStatus::ElevationRequired:
    // ElevationRequired counts as a failed start here, because StartElevatingIfNeeded has already
    // dealt with elevation by the time its result is judged.
    case Platform::StartStatus::Failed:
      Log(CLog::Error, "Could not start ", LogText(path), ": ", LogText(result.mReason));
      mErrorText += "Could not start " + path + ": " + result.mReason + "\n";
      mRunFailure = RunFailure::StartFailed;
      return false;
    case Platform::StartStatus::Exited:
      break;
  }
  mRunExitCode = result.mExitCode;
  if (result.mExitCode == 0) return true;
  // These codes have their meaning only for Windows Installer. An ordinary program that exits with
  // 3010 falls through to the end and counts as failed, while a package with 3010 or 1641 counts
  // as installed and leaves mRunFailure at None.
  if (windowsInstaller) {
    switch (result.mExitCode) {
      case kRestartRequired:
        Log(CLog::Notice, "Installed ", LogText(path), "; the computer needs a restart to finish, left to the user");
        return true;
      case kRestartStarted:
        Log(CLog::Notice, "Installed ", LogText(path), "; Windows Installer started a restart of the computer");
        return true;
      case kUserCancelled:
        Log(CLog::Error, "Installation of ", LogText(path), " cancelled by the user (Windows Installer code 1602)");
        mRunFailure = RunFailure::PackageCancelled;
        return false;
      case kAnotherInstallation:
        Log(CLog::Error, "Another installation is in progress: ", LogText(path),
            " not installed (Windows Installer code 1618)");
        mRunFailure = RunFailure::AnotherInstallation;
        return false;
      default:
        break;
    }
  }
  // Other package codes arrive here as well. Nothing is added to mErrorText; the code travels on
  // in mRunExitCode, and the callers append their own line.
  Log(CLog::Error, LogText(path), " exited with code ", result.mExitCode);
  mRunFailure = RunFailure::ExitCode;
  return false;
}

Failure Installer::FailureOfRun() const {
  switch (mRunFailure) {
    case RunFailure::None:
      return {};
    case RunFailure::PromptDeclined:
      return {FailureReason::AdministratorDeclined};
    case RunFailure::AnotherInstallation:
      return {FailureReason::AnotherInstallation};
    case RunFailure::ExitCode:
    case RunFailure::PackageCancelled:
      // A cancelled package shares this reason and carries its code 1602 along, whereas the two
      // reasons above say enough without a code.
      return {FailureReason::InstallerExitCode, mRunExitCode};
    case RunFailure::RefusedPath:
    case RunFailure::NoWindowsInstaller:
    case RunFailure::StartFailed:
      break;
  }
  // The three cases that break out of the switch have in common that no installer process ran to
  // an exit, so there is no code to pass on.
  return {FailureReason::InstallerNotStarted};
}

}  // namespace Morvane::UpdateManager
