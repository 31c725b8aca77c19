#include "ReleasePublisher.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>
#include <boost/filesystem/operations.hpp>

#include "ReleaseSigner.h"
#include "download/DownloadVerification.h"
#include "model/SafeFileName.h"
#include "model/VersionNumber.h"
#include "platform/Utf8.h"
#include "resources/ReleaseVerifier.h"

namespace fs = boost::filesystem;

namespace Morvane::Publish {

namespace {

// Components of this kind are dropped by the updater.
const char* const kIgnoredComponentKind = "kel";

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw PublishError("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool IsValidUtf8(const std::string& text) { return Platform::WideToUtf8(Platform::Utf8ToWide(text)) == text; }

void CheckFile(const fs::path& path, const std::string& what) {
  boost::system::error_code error;
  if (!fs::is_regular_file(path, error)) throw PublishError(what + " " + path.string() + " is not a readable file");
  if (!UpdateManager::IsSafeFileName(path.filename().string()))
    throw PublishError(what + " name " + path.filename().string() + " is not a plain file name on every system");
}

void CheckIdentity(const Release& release) {
  // The SKU names a folder and travels in the request path, where ';'
  // separates identifiers.
  if (!UpdateManager::IsSafeFileName(release.mSku) || release.mSku.find(';') != std::string::npos)
    throw PublishError("SKU '" + release.mSku + "' is empty or holds a character not allowed in a file name or ';'");
  static const std::regex kDotted("[0-9]+(\\.[0-9]+)+");
  if (!std::regex_match(release.mVersion, kDotted) || UpdateManager::VersionNumber(release.mVersion) == 0)
    throw PublishError("version '" + release.mVersion +
                       "' is not two or more dot-separated numbers of at most 65535, above 0.0");
}

void CheckAddresses(const Release& release) {
  // The permalinks continue the base address with "/files/...".
  static const std::regex kBase("https?://[^/?#\\s]+(/[^?#\\s]*)?", std::regex::icase);
  static const std::regex kLink("https?://\\S+", std::regex::icase);
  if (!std::regex_match(release.mBaseUrl, kBase))
    throw PublishError("base address '" + release.mBaseUrl + "' is not an http:// or https:// address without query");
  if (!release.mSiteLink.empty() && !std::regex_match(release.mSiteLink, kLink))
    throw PublishError("site link '" + release.mSiteLink + "' is not an http:// or https:// address");
}

void CheckFiles(const Release& release) {
  CheckFile(release.mInstaller, "installer");
  std::vector<std::string> names{release.mInstaller.filename().string()};
  for (const ComponentFile& component : release.mComponents) {
    if (component.mKind.empty() || component.mKind == kIgnoredComponentKind)
      throw PublishError("component kind '" + component.mKind + "' is empty or one the updater ignores");
    CheckFile(component.mPath, "component");
    const std::string name = component.mPath.filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end())
      throw PublishError("two published files are named " + name);
    names.push_back(name);
  }
}

// The release notes' text, empty when the release has none; read once, so
// the text checked is the text published.
std::string ReadReleaseNotes(const Release& release) {
  if (release.mReleaseNotes.empty()) return {};
  std::string notes = ReadWholeFile(release.mReleaseNotes);
  if (!IsValidUtf8(notes))
    throw PublishError("release notes " + release.mReleaseNotes.string() + " are not valid UTF-8");
  return notes;
}

// Checks the whole release and returns its release notes' text.
std::string CheckReleaseAndReadNotes(const Release& release) {
  CheckIdentity(release);
  CheckAddresses(release);
  CheckFiles(release);
  if (!release.mSigningKey.empty()) ReleaseSigner checked(release.mSigningKey);
  return ReadReleaseNotes(release);
}

// The release's signer; none without a signing key.
std::unique_ptr<ReleaseSigner> SignerOf(const Release& release) {
  if (release.mSigningKey.empty()) return nullptr;
  return std::make_unique<ReleaseSigner>(release.mSigningKey);
}

std::string EncodedSegment(const std::string& segment) {
  std::string encoded;
  Poco::URI::encode(segment, "/?#;,+&=:@", encoded);
  return encoded;
}

// Copies `source` into `folder` and returns the copy's path. A file that is
// already the published copy is left alone (copying it onto itself would
// empty it).
fs::path CopyInto(const fs::path& source, const fs::path& folder) {
  const fs::path target = folder / source.filename();
  boost::system::error_code error;
  if (fs::exists(target, error) && fs::equivalent(source, target, error)) return target;
  fs::copy_file(source, target, fs::copy_option::overwrite_if_exists, error);
  if (error) throw PublishError("cannot copy " + source.string() + " to " + target.string() + ": " + error.message());
  return target;
}

// Size and digests of a published copy, as the updater will measure them.
struct FileFacts {
  uint64_t mSize = 0;
  UpdateManager::FileDigests mDigests;
};

// Reads the copy once; the SHA-256 only for a signed release.
FileFacts MeasureCopy(const fs::path& copy, const ReleaseSigner* signer) {
  FileFacts facts;
  facts.mDigests = UpdateManager::ComputeFileDigests(copy, signer != nullptr);
  if (facts.mDigests.mMd5.empty()) throw PublishError("cannot read back " + copy.string());
  facts.mSize = static_cast<uint64_t>(UpdateManager::GetFileSize(copy));
  return facts;
}

// "size" and "checksum", and for a signed release "sha256" and the
// "signature" of `statement`.
void AddFileFacts(Poco::JSON::Object& object, const FileFacts& facts, const ReleaseSigner* signer,
                  const std::string& statement) {
  object.set("size", static_cast<Poco::UInt64>(facts.mSize));
  object.set("checksum", facts.mDigests.mMd5);
  if (!signer) return;
  object.set("sha256", facts.mDigests.mSha256);
  object.set("signature", signer->Sign(statement));
}

Poco::JSON::Object::Ptr ComponentElement(const Release& release, const ComponentFile& component, const fs::path& copy,
                                         const ReleaseSigner* signer) {
  Poco::JSON::Object::Ptr element = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  const std::string name = copy.filename().string();
  element->set("name", name);
  element->set("kind", component.mKind);
  element->set("version", release.mVersion);
  const FileFacts facts = MeasureCopy(copy, signer);
  AddFileFacts(*element, facts, signer,
               UpdateManager::ComponentStatement(component.mKind, facts.mDigests.mSha256, facts.mSize));
  // The content's digest identifies it, so an unchanged component is not fetched again.
  element->set("hash", element->getValue<std::string>("checksum"));
  element->set("permalink", PermalinkOf(release, name));
  return element;
}

// The answer for the release whose files were copied to `installer` and
// `components` (in the release's order), with the release notes' text `notes`.
// A signed release when `signer` is given.
std::string AnswerDocument(const Release& release, const std::string& notes, const fs::path& installer,
                           const std::vector<fs::path>& components, const ReleaseSigner* signer) {
  Poco::JSON::Object::Ptr element = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  element->set("product_sku", release.mSku);
  element->set("name", release.mName.empty() ? release.mSku : release.mName);
  element->set("version", release.mVersion);
  element->set("permalink", PermalinkOf(release, installer.filename().string()));
  const FileFacts facts = MeasureCopy(installer, signer);
  AddFileFacts(*element, facts, signer,
               UpdateManager::ProductStatement(release.mSku, release.mVersion, facts.mSize, facts.mDigests.mSha256));
  if (release.mInstallerArguments) {
    Poco::JSON::Array::Ptr arguments = new Poco::JSON::Array;
    for (const std::string& argument : *release.mInstallerArguments) arguments->add(argument);
    element->set("installer_arguments", arguments);
  }
  element->set("resources_site_link", release.mSiteLink.empty() ? release.mBaseUrl + "/" : release.mSiteLink);
  if (!release.mReleaseNotes.empty()) element->set("release_notes_html", notes);
  if (!components.empty()) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    for (size_t i = 0; i < components.size(); ++i)
      list->add(ComponentElement(release, release.mComponents[i], components[i], signer));
    element->set("components", list);
  }

  Poco::JSON::Array::Ptr resources = new Poco::JSON::Array;
  resources->add(element);
  Poco::JSON::Object document(Poco::JSON_PRESERVE_KEY_ORDER);
  document.set("resources", resources);
  std::ostringstream text;
  document.stringify(text, 2);
  text << '\n';
  return text.str();
}

void CreateFolders(const fs::path& folder) {
  boost::system::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PublishError("cannot create " + folder.string() + ": " + error.message());
}

// Writes beside `path` and renames over it.
void ReplaceFile(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary.string(), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw PublishError("cannot write " + temporary.string());
  }
  boost::system::error_code error;
  fs::rename(temporary, path, error);
  if (error) throw PublishError("cannot replace " + path.string() + ": " + error.message());
}

}  // namespace

void CheckRelease(const Release& release) { CheckReleaseAndReadNotes(release); }

fs::path PublishRelease(const Release& release, const fs::path& root) {
  const std::string notes = CheckReleaseAndReadNotes(release);
  const std::unique_ptr<ReleaseSigner> signer = SignerOf(release);
  const fs::path files = root / "files" / release.mSku / release.mVersion;
  const fs::path answers = root / "api" / "resources" / "soft" / release.mSku / "windows";
  CreateFolders(files);
  CreateFolders(answers);
  const fs::path installer = CopyInto(release.mInstaller, files);
  std::vector<fs::path> components;
  for (const ComponentFile& component : release.mComponents) components.push_back(CopyInto(component.mPath, files));
  ReplaceFile(answers / "latest", AnswerDocument(release, notes, installer, components, signer.get()));
  return answers / "latest";
}

std::string PermalinkOf(const Release& release, const std::string& fileName) {
  return release.mBaseUrl + "/files/" + EncodedSegment(release.mSku) + "/" + EncodedSegment(release.mVersion) + "/" +
         EncodedSegment(fileName);
}

}  // namespace Morvane::Publish
