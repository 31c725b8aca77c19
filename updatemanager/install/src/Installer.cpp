#include "install/Installer.h"
#include "model/FilePaths.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <fstream>

#include <Poco/Exception.h>
#include <Poco/Zip/ZipException.h>

#include "ArchiveExtraction.h"
#include "CLog.h"
#include "LogText.h"
#include "download/ConfirmFile.h"
#include "download/DownloadVerification.h"
#include "model/ProductDescription.h"
#include "net/UrlForLog.h"
#include "platform/CommandLine.h"
#include "platform/Process.h"

namespace fs = boost::filesystem;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "install";
// Asks an installer to run without questions and without restarting the machine.
const char* const kSilentSwitches[] = {"/VERYSILENT", "/NORESTART"};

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
  in.clear();
  in.seekg(0);
  return zip;
}

// The elements of an installer's command line, each written for the Windows
// split: the program (checked to hold no quote, as its element takes no
// escapes), the silent switches when asked, then the arguments of the extra
// text, which is command-line text: its own quotes group, blanks separate.
std::vector<std::string> CommandLineOf(const std::string& program, bool silent, const std::string& extraArguments) {
  std::vector<std::string> arguments;
  if (silent) arguments.assign(std::begin(kSilentSwitches), std::end(kSilentSwitches));
  const std::vector<std::string> extra = Platform::SplitArguments(extraArguments);
  arguments.insert(arguments.end(), extra.begin(), extra.end());

  std::vector<std::string> elements{Platform::QuoteArgument(program, Platform::Quoting::Always)};
  for (const std::string& argument : arguments) elements.push_back(Platform::QuoteArgument(argument));
  return elements;
}

}  // namespace

Installer::Installer(const Installer& other) { *this = other; }

Installer& Installer::operator=(const Installer& other) {
  if (this == &other) return *this;
  mInitialised = other.mInitialised;
  mKey = other.mKey;
  mInstallerUrl = other.mInstallerUrl;
  mInstallerChecksum = other.mInstallerChecksum;
  mInstallerSha256 = other.mInstallerSha256;
  mInstallerPath = other.mInstallerPath;
  mUninstallerPath = other.mUninstallerPath;
  mDownloadedBytes = other.mDownloadedBytes;
  mProductStatus = other.mProductStatus.load();
  mErrorText = other.mErrorText;
  mSilent = other.mSilent;
  mInstallerArguments = other.mInstallerArguments;
  mTargetFolder = other.mTargetFolder;
  mInstallProgress = other.mInstallProgress.load();
  mComponents = other.mComponents;
  mKindFilter = other.mKindFilter;
  mFetchedHashes = other.mFetchedHashes;
  mDownloadKind = other.mDownloadKind;
  return *this;
}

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
  InstallerComponent component{url,    checksum, localPath, state,   installedHash, hash,
                               shared, kind,     name,      version, sha256};
  UpdateComponentState(component);
  mComponents.push_back(std::move(component));
}

bool Installer::IsPatchInstall() const {
  if (mKey.mType != "soft") return false;
  const bool allReady = std::all_of(mComponents.begin(), mComponents.end(), [](const InstallerComponent& c) {
    return (c.state == UpdateNeeded || c.state == InstallerAvailable) && c.hash != "unused";
  });
  if (std::any_of(mComponents.begin(), mComponents.end(), [](const InstallerComponent& c) { return c.url.empty(); })) {
    Log(CLog::Error, "Some of the components have empty download URL");
    return false;
  }
  if (mComponents.empty()) return false;
  if (!mSignedRole.empty()) return mSignedRole == kRoleComponents;
  const std::string zip = ".zip";
  if (mInstallerUrl.size() >= zip.size() &&
      mInstallerUrl.compare(mInstallerUrl.size() - zip.size(), zip.size(), zip) == 0) {
    Log(CLog::Notice, "Force patch install for zip ", UrlForLog(mInstallerUrl));
    return true;
  }
  const bool forced = std::any_of(mComponents.begin(), mComponents.end(),
                                  [](const InstallerComponent& c) { return c.hash == "force"; });
  if (forced) {
    if (!mSilent) return false;
    Log(CLog::Notice, "Force patch install in silent mode for product ", LogText(mKey.mId));
    return true;
  }
  return mSilent && !allReady;
}

bool Installer::UsesComponents() const {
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
      mProductStatus = InstallError;
      break;
    case FileInstall::Unverified:
      // The status stays "install in progress"; the manager recomputes it.
      break;
    case FileInstall::UnzipFailed:
      mProductStatus = Error;
      Log(CLog::Error, "Unzip failed of installer ", LogText(path));
      mErrorText = "Unzip failed " + path + "\n";
      break;
    case FileInstall::RunFailed:
      Log(CLog::Error, "Install failed for installer ", LogText(path));
      mErrorText += "\nInstall failed " + path + "\n";
      mProductStatus = InstallError;
      break;
    case FileInstall::Threw:
      break;
  }
}

void Installer::InstallComponents() {
  mInstallProgress = -1.0;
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
  if (mKindFilter.empty() && component.state != InstallerAvailable) return true;
  const std::string path = component.localPath.string();
  // A component's first run is silent whatever mSilent says.
  switch (InstallFile(component.localPath, component.checksum, component.sha256, true, true)) {
    case FileInstall::Done:
      component.state = InstallComplete;
      mProductStatus = InstallInProgress;
      return true;
    case FileInstall::Missing:
      mErrorText = "File not existing " + path + "\n";
      mProductStatus = InstallError;
      return false;
    case FileInstall::Unverified:
      return false;
    case FileInstall::UnzipFailed:
      component.state = Error;
      mProductStatus = Error;
      Log(CLog::Error, "Unzip failed for installer ", LogText(path));
      mErrorText = "Unzip failed " + path + "\n";
      return false;
    case FileInstall::RunFailed:
      mProductStatus = InstallError;
      mErrorText += "\nInstall failed " + path + "\n";
      Log(CLog::Error, "Error during install of ", LogText(path));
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
    if (!IsVerified(file, checksum, sha256)) {
      mErrorText = "Checksum failed " + path + "\n";
      return FileInstall::Unverified;
    }
    if (UnpacksAsZip(file, component)) return ExtractArchive(file) ? FileInstall::Done : FileInstall::UnzipFailed;
    return RunWithRetry(path, firstSilent) ? FileInstall::Done : FileInstall::RunFailed;
  } catch (const std::exception& error) {
    FailRun(path, error);
    return FileInstall::Threw;
  }
}

bool Installer::UnpacksAsZip(const fs::path& file, bool component) const {
  if (mSignedRole.empty()) return ReadConfirmExtension(file) == ".zip";
  return !component && mSignedRole == kRoleUnzip;
}

void Installer::FailRun(const std::string& path, const std::exception& error) {
  const std::string cause = DescribeException(error);
  Log(CLog::Error, "Failed to run installer: ", LogText(cause));
  mErrorText = "Failed to run installer " + path + " " + cause + "\n";
  mProductStatus = InstallError;
}

bool Installer::ExtractArchive(const fs::path& archive) {
  const fs::path destination = mTargetFolder.empty() ? archive.parent_path() : fs::path(mTargetFolder);
  std::ifstream in(StreamPath(archive), std::ios::binary);
  if (!in.is_open()) return false;
  // The library reads anything without a signature as an empty archive.
  if (!StartsLikeZip(in)) throw Poco::Zip::ZipException("Not a ZIP archive", archive.string());
  return ExtractZipArchive(in, archive, destination);
}

bool Installer::IsVerified(const fs::path& file, const std::string& expected, const std::string& expectedSha256) {
  // Downloaded code runs only when its digest is known and matches; a
  // download without an expected checksum is never confirmed anyway.
  const FileCheck check = CheckFile(file, kAnySize, expected, expectedSha256);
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
  return check.Passed();
}

bool Installer::RunWithRetry(const std::string& path, bool firstSilent) {
  // Downloads arrive without the execute permission; this one is verified.
  if (!Platform::MakeExecutableByOwner(path)) Log(CLog::Warning, "Could not make executable ", LogText(path));
  if (RunInstaller(path, firstSilent)) {
    Log(CLog::Notice, "Install ok for installer ", LogText(path));
    return true;
  }
  if (mSilent && RunInstaller(path, false)) {
    Log(CLog::Notice, "Install firstly failed with silent install then succeed for installer ", LogText(path));
    return true;
  }
  return false;
}

bool Installer::RunInstaller(const std::string& path, bool silent) {
  const std::string extra = mInstallerArguments;
  const bool ok = Run(path, silent, " installer ", extra);
  mInstallerArguments.clear();
  return ok;
}

bool Installer::RunUninstaller(const std::string& path, bool silent) { return Run(path, silent, " uninstaller ", ""); }

bool Installer::Run(const std::string& path, bool silent, const char* what, const std::string& extraArguments) {
  Log(CLog::Notice, "Open", silent ? " silent" : "", what, LogText(path));
  // The caller may hand the path over already quoted.
  const std::string program = Platform::Unquoted(path);
  // The child's command line is split with the Windows rules, whose program
  // element cannot carry a double quote: a quote inside the path would spill
  // into the arguments and swallow the switches.
  if (program.empty() || program.find('"') != std::string::npos) {
    Log(CLog::Error, "Refused to start", what, LogText(path), ": not a valid program path");
    return false;
  }
  return Platform::RunAndWait(program, CommandLineOf(program, silent, extraArguments)) == 0;
}

}  // namespace Morvane::UpdateManager
