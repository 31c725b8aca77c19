// A product's installer state: its status, what is needed to install or
// uninstall it locally, and its installable components.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "CopyableAtomic.h"
#include "authenticode/PublisherPins.h"
#include "model/FailureReason.h"
#include "model/ProductKey.h"
#include "model/ProductStatus.h"
#include "platform/ProgramStarter.h"

namespace Morvane::Platform {
class PinnedFile;
}

namespace Morvane::UpdateManager {

// One installable component ("patch") of a product. `state` takes values of
// ProductStatus: Unknown, UpToDate, UpdateNeeded, InstallerAvailable,
// InstallComplete or Error.
struct InstallerComponent {
  std::string url;
  std::string checksum;
  boost::filesystem::path localPath;
  uint32_t state = Unknown;
  std::string installedHash;
  // Latest hash; "force" and "unused" steer Installer::IsPatchInstall.
  std::string hash;
  bool shared = false;
  std::string kind;
  std::string name;
  std::string version;
  // Expected SHA-256 (lowercase hex) of the component file; empty: not compared.
  std::string sha256;
};

// Why the last run of an installer or uninstaller failed.
enum class RunFailure {
  None,                 // it ran and reported success
  RefusedPath,          // the path cannot name a program
  NoWindowsInstaller,   // a ".msi" package on a system without Windows Installer
  StartFailed,          // the system could not start it (or it did not exit normally)
  PromptDeclined,       // the user declined the administrator prompt
  ExitCode,             // it exited with mRunExitCode, not a success
  PackageCancelled,     // Windows Installer: the user cancelled (1602)
  AnotherInstallation,  // Windows Installer: another installation is in progress (1618)
};

// Thread rules: owned by the message thread, except between InstallThread::Push
// and the pop of the same pointer from the result queue, when only the install
// worker writes it. mProductStatus and mInstallProgress are atomics because
// the message thread reads them while a job runs; every other field is handed
// over through the queues' release/acquire ordering.
class Installer {
 public:
  Installer() = default;
  // Copies are for the message thread, never while a job holds the installer.
  // Every field is copied: the atomics copy their value.
  Installer(const Installer& other) = default;
  Installer& operator=(const Installer& other) = default;
  virtual ~Installer() = default;

  // Stores key, address, checksum and both paths, then computes the first
  // status from the two versions and what lies on disk.
  void Init(const ProductKey& key, const std::string& installerUrl, const std::string& installerChecksum,
            const boost::filesystem::path& installerPath, const boost::filesystem::path& uninstallerPath,
            const std::string& localVersion, const std::string& latestVersion);

  // Appends a component; the given state is replaced by UpdateComponentState's.
  void AddComponent(const std::string& url, const std::string& checksum, const boost::filesystem::path& localPath,
                    const std::string& installedHash, const std::string& hash, uint32_t state, bool shared,
                    const std::string& kind, const std::string& name, const std::string& version,
                    const std::string& sha256 = std::string());

  // Whether an install uses the components rather than the product installer.
  bool IsPatchInstall() const;

  // Which files the download fetched and the install uses: the choice kept
  // when the download was launched, else IsPatchInstall(). Unlike the latter
  // it does not change when an install later sets mSilent.
  bool UsesComponents() const;

  // Recomputes mProductStatus, mDownloadedBytes and the component states from
  // the two version texts and the files in the download folder. Deletes confirm
  // files that no longer match their download; never deletes a download.
  void ComputeStatus(const std::string& localVersion, const std::string& latestVersion);

  // Sets `component.state` from its hashes, mFetchedHashes, url and local path.
  void UpdateComponentState(InstallerComponent& component) const;

  // Installs the product installer (run, or extract when its confirm file
  // records ".zip"). Ends in InstallComplete, InstallError or Error, or leaves
  // InstallInProgress when the file fails verification. Install worker only.
  void InstallSingle();

  // Installs the components (all available ones, or the one of mKindFilter).
  // Without a filter, finding no available component is an install error.
  // Install worker only.
  void InstallComponents();

  // Installs one component; false on failure, with mErrorText set.
  bool InstallComponent(InstallerComponent& component);

  // Runs the program at `path` (optionally given in double quotes) and waits;
  // a ".msi" package goes through Windows Installer. Silent adds
  // mSilentSwitches (else the defaults of InstallerCommand.h). Uses and then
  // clears mInstallerArguments. True on success (exit code 0; for a package
  // also 3010 and 1641); otherwise mRunFailure says why. A `checkedCopy`
  // (PinnedFile::Path of `path`) is what actually starts; `path` names it.
  bool RunInstaller(const std::string& path, bool silent, const std::string& checkedCopy = std::string());

  // As RunInstaller with the default switches and without the extra
  // arguments (mInstallerArguments stays).
  bool RunUninstaller(const std::string& path, bool silent);

  // Extracts every entry of the ZIP archive below mTargetFolder (or the
  // archive's own folder). Entries that are absolute, leave the destination
  // or pass through a symbolic link are refused and nothing is written for
  // them; sizes are bounded as ExtractZipArchive says. False when the archive
  // cannot be opened, its sizes are refused or any entry failed; throws what
  // the archive library throws for an archive it cannot read. The bytes are
  // read from `checkedCopy` when given (PinnedFile::Path of `archive`).
  bool ExtractArchive(const boost::filesystem::path& archive,
                      const boost::filesystem::path& checkedCopy = boost::filesystem::path());

  // The files a launched download fetches; Undecided before the first launch
  // and after the installer address changes.
  enum class DownloadKind { Undecided, Installer, Components };

  bool mInitialised = false;
  ProductKey mKey;
  std::string mInstallerUrl;
  // Expected MD5 (lowercase hex) of the installer.
  std::string mInstallerChecksum;
  // Expected SHA-256 (lowercase hex) of the installer; empty: not compared.
  std::string mInstallerSha256;
  boost::filesystem::path mInstallerPath;
  boost::filesystem::path mUninstallerPath;
  // Bytes of the download already on disk: where the next download starts.
  int64_t mDownloadedBytes = 0;
  CopyableAtomic<uint32_t> mProductStatus{Error};
  std::string mErrorText;
  // Why the last download or install run failed; the manager resets it when
  // it launches a new one.
  Failure mFailure;
  bool mSilent = false;
  // Extra command-line text for the next installer run only.
  std::string mInstallerArguments;
  // The description's switches for a silent run of the installer; unset: the
  // defaults for its kind.
  std::optional<std::vector<std::string>> mSilentSwitches;
  // Why the last run failed, and its exit code (-1 when it never exited).
  RunFailure mRunFailure = RunFailure::None;
  int mRunExitCode = -1;
  // The system calls that start installers; tests put their own here.
  Platform::ProgramStarter* mStarter = &Platform::SystemProgramStarter();
  // Where archives are extracted; empty: the archive's folder.
  std::string mTargetFolder;
  // -1.0 while unknown.
  CopyableAtomic<double> mInstallProgress{-1.0};
  std::vector<InstallerComponent> mComponents;
  // When set, a component install installs only the component of this kind.
  std::string mKindFilter;
  // Component hashes another product's download already fetched.
  std::vector<std::string> mFetchedHashes;
  // Set by the manager when it launches a download; read by UsesComponents.
  DownloadKind mDownloadKind = DownloadKind::Undecided;
  // The publisher's code-signing keys: with any, a program or package runs
  // only when its Authenticode signature is intact and one of them made it.
  // Never from the server's answer; the built-in set unless a test or a
  // signed key set gives another (it must outlive the installer).
  const PublisherPins* mPublisherPins = &PublisherPins::BuiltIn();
  // The signed role of the release (kRoleRun, kRoleUnzip, kRoleComponents);
  // when set it alone decides what is done with the files, never a name.
  std::string mSignedRole;

 private:
  // Looks at the download folder: whether some downloaded file exists, whether
  // confirm files exist beside them, and (components) their total size.
  void ProbeDownloads(bool patch, bool& found, bool& confirmed, int64_t& sum);
  // Checks the confirm files (deleting invalid ones); true when all are valid.
  bool ConfirmDownloads(bool patch);
  // A partial download is on disk: sets mDownloadedBytes and the status;
  // returns whether the download counts as paused.
  bool SetPartialDownload(bool patch, int64_t sum);
  // How InstallFile ended.
  // NoPrivateCopy: the checked copy to run could not be made (no usable
  // temporary or cache folder, a full disk); the file itself is fine.
  // NotPublisher: no signer of the file matches a publisher pin.
  enum class FileInstall { Done, Missing, Unverified, NoPrivateCopy, UnzipFailed, RunFailed, NotPublisher, Threw };
  // Installs one downloaded file: checks that it exists and matches
  // `checksum` and, when given, `sha256` (else mErrorText says so), then extracts it when
  // UnpacksAsZip, or runs it (the first run silent when asked). An
  // exception ends the install through FailRun (Threw).
  FileInstall InstallFile(const boost::filesystem::path& file, const std::string& checksum, const std::string& sha256,
                          bool firstSilent, bool component);
  // Whether `file` is unpacked rather than run: by the signed role when there
  // is one (a component never), else by the extension its confirm file records.
  bool UnpacksAsZip(const boost::filesystem::path& file, bool component) const;
  // Starts the program (`checkedCopy` when given, else `path`) with the
  // Windows command-line rules and no shell, elevated when the system asks
  // for it; sets mRunFailure and mRunExitCode.
  bool Run(const std::string& path, bool silent, const char* what, const std::string& extraArguments,
           const std::optional<std::vector<std::string>>& switches, const std::string& checkedCopy = std::string());
  // With pins: "" when the checked file `runPath` is signed by the
  // publisher, else what was found instead (one line, outside text).
  std::string PublisherRefusal(const std::string& runPath) const;
  // Judges how a started run ended, logging each kind of failure once.
  bool JudgeRun(const std::string& path, const Platform::StartResult& result, bool windowsInstaller);
  // The installer's run with one interactive retry after a failed silent
  // run, both from the same checked copy.
  bool RunWithRetry(const std::string& path, bool firstSilent, const std::string& checkedCopy);
  // Ends the install of `path` as an install error naming the cause: a
  // file-system error, a damaged archive or any other exception.
  void FailRun(const std::string& path, const std::exception& error);
  // Pins `file` in `pinned` (a link in its place is refused) and checks,
  // in one read, that its MD5 equals `expected` (which must not be empty)
  // and, when `expectedSha256` is not empty, its SHA-256 equals that.
  bool IsVerified(Platform::PinnedFile& pinned, const boost::filesystem::path& file, const std::string& expected,
                  const std::string& expectedSha256);
  // The cause of the last installer run's failure, for the window.
  Failure FailureOfRun() const;
};

}  // namespace Morvane::UpdateManager
