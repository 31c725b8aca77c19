/*
 * Publishes a release as static files: it checks the request, copies the installer and components
 * into a version folder, measures the copies and writes a JSON answer that describes them. With
 * signing keys, the finished fields are read back through the updater's own parser, and the
 * statement built from them is signed. Re-signing takes the other way in: it loads the published
 * answer, verifies it against each given key, then replaces the signing fields and, if asked, the
 * rollout share. Both ways share SignElement and end in ReplaceFile, so the answer changes last.
 */
#include "ReleasePublisher.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>
#include <boost/filesystem/operations.hpp>

#include "ReleaseSigner.h"
#include "download/DownloadVerification.h"
#include "model/JsonReading.h"
#include "model/ProductDescription.h"
#include "model/SafeFileName.h"
#include "model/VersionNumber.h"
#include "platform/Clock.h"
#include "platform/Utf8.h"
#include "resources/ReleaseVerifier.h"
#include "resources/Rollout.h"

namespace fs = boost::filesystem;

namespace Morvane::Publish {

namespace {

// Components of this kind are dropped by the updater.
const char* const kIgnoredComponentKind = "kel";

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw PublishError("cannot read " + path.string());
  std::ostringstream content;
  // An empty file puts `content` into a failed state, since no character was inserted; str() still
  // returns the empty text, so this is no error.
  content << in.rdbuf();
  return content.str();
}

// The text passes only if the trip to wide characters and back reproduces it byte for byte.
bool IsValidUtf8(const std::string& text) { return Platform::WideToUtf8(Platform::Utf8ToWide(text)) == text; }

// The file name is checked as well as the file, because the published copy keeps that name and it
// becomes part of the permalink.
void CheckFile(const fs::path& path, const std::string& what) {
  boost::system::error_code error;
  if (!fs::is_regular_file(path, error)) throw PublishError(what + " " + path.string() + " is not a readable file");
  if (!UpdateManager::IsSafeFileName(path.filename().string()))
    throw PublishError(what + " name " + path.filename().string() + " is not a plain file name on every system");
}

// The updater compares four parts at most; a fifth would be cut off.
bool IsPublishableVersion(const std::string& version) {
  static const std::regex kDotted("[0-9]+(\\.[0-9]+){1,3}");
  return std::regex_match(version, kDotted) && UpdateManager::VersionNumber(version) != 0;
}

// Both values become folder names below the root, so they are checked before any path is built
// from them.
void CheckIdentity(const Release& release) {
  // The SKU names a folder and travels in the request path, where ';'
  // separates identifiers.
  if (!UpdateManager::IsSafeFileName(release.mSku) || release.mSku.find(';') != std::string::npos)
    throw PublishError("SKU '" + release.mSku + "' is empty or holds a character not allowed in a file name or ';'");
  if (!IsPublishableVersion(release.mVersion))
    throw PublishError("version '" + release.mVersion +
                       "' is not two to four dot-separated numbers of at most 65535, above 0.0");
}

// An unset share is accepted, and no field is written for it later.
void CheckRollout(const Release& release) {
  if (release.mRolloutBasisPoints && *release.mRolloutBasisPoints > UpdateManager::kFullRollout)
    throw PublishError("the rollout share is above 100 %");
  for (const std::string& recalled : release.mRecalls) {
    if (!IsPublishableVersion(recalled))
      throw PublishError("recalled version '" + recalled +
                         "' is not two to four dot-separated numbers of at most 65535, above 0.0");
    // Compares numbers rather than texts, so another spelling of the release's own version is
    // caught too.
    if (UpdateManager::VersionNumber(recalled) == UpdateManager::VersionNumber(release.mVersion))
      throw PublishError("release " + release.mVersion + " cannot recall its own version");
  }
}

void CheckAddresses(const Release& release) {
  // The permalinks continue the base address with "/files/...".
  static const std::regex kBase("https?://[^/?#\\s]+(/[^?#\\s]*)?", std::regex::icase);
  // Looser than the base address: a query or fragment is fine here, because nothing is appended to
  // the link.
  static const std::regex kLink("https?://\\S+", std::regex::icase);
  if (!std::regex_match(release.mBaseUrl, kBase))
    throw PublishError("base address '" + release.mBaseUrl + "' is not an http:// or https:// address without query");
  if (!release.mSiteLink.empty() && !std::regex_match(release.mSiteLink, kLink))
    throw PublishError("site link '" + release.mSiteLink + "' is not an http:// or https:// address");
}

// The installer and all components land in one folder, so a repeated file name would make one copy
// overwrite another. The installer's name opens the list, which means a component cannot take it
// either.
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

constexpr int64_t kSecondsPerDay = 86400;
// Expiries beyond this are not expiries.
constexpr int64_t kMaxExpiryDays = 36500;

// No expiry is accepted. The limit also bounds the later multiplication by the seconds in a day,
// and re-signing uses the same check.
void CheckExpiry(std::optional<int64_t> days) {
  if (days && (*days < 1 || *days > kMaxExpiryDays))
    throw PublishError("--expires-in must be a number of days from 1 to " + std::to_string(kMaxExpiryDays));
}

// Checks the whole release and returns its release notes' text.
std::string CheckReleaseAndReadNotes(const Release& release) {
  // Runs before anything is created or copied, so a refused request leaves the published tree as
  // it was. The notes come last and are handed back to the caller, not read again.
  CheckIdentity(release);
  CheckRollout(release);
  CheckAddresses(release);
  CheckFiles(release);
  // Each key is loaded and dropped again, so that an exception from loading it also reaches
  // callers of CheckRelease, which makes no signature.
  for (const fs::path& key : release.mSigningKeys) ReleaseSigner checked(key);
  // The resolved role is checked, so a default derived from the file extension passes through the
  // same tests as an explicit one.
  const std::string role = RoleOf(release);
  if (role != UpdateManager::kRoleRun && role != UpdateManager::kRoleUnzip && role != UpdateManager::kRoleComponents)
    throw PublishError("role '" + role + "' is not run, unzip or components");
  if (role == UpdateManager::kRoleComponents && release.mComponents.empty())
    throw PublishError("role components needs at least one --component");
  CheckExpiry(release.mExpiresInDays);
  // Only SignElement writes the expiry, and it runs for signed releases alone; without a key the
  // option would be dropped without a word.
  if (release.mExpiresInDays && release.mSigningKeys.empty()) throw PublishError("--expires-in needs --signing-key");
  if (!release.mChannel.empty() && release.mSigningKeys.empty()) throw PublishError("--affinity needs --signing-key");
  return ReadReleaseNotes(release);
}

using Signers = std::vector<ReleaseSigner>;

// Keeps the order of the keys, on which the choice of the single "signature" field depends.
Signers SignersOf(const std::vector<fs::path>& keys) {
  Signers signers;
  for (const fs::path& key : keys) signers.emplace_back(key);
  return signers;
}

// The listed characters have a meaning in an address, so they are escaped along with those that
// are not allowed: "a b+c.exe" becomes "a%20b%2Bc.exe". An escaped '/' keeps the name within one
// path segment.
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
  // Compares the files themselves and not the path texts, so a link or another spelling of the
  // same path is recognised. The target must exist first, as a missing one cannot be the same
  // file.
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
FileFacts MeasureCopy(const fs::path& copy, bool signer) {
  // Measures the copy and not the source, so that size and digests describe the bytes that will be
  // served. An empty MD5 is the sign of a failed read; even an empty file has a digest.
  FileFacts facts;
  facts.mDigests = UpdateManager::ComputeFileDigests(copy, signer);
  if (facts.mDigests.mMd5.empty()) throw PublishError("cannot read back " + copy.string());
  facts.mSize = static_cast<uint64_t>(UpdateManager::GetFileSize(copy));
  return facts;
}

// The whole answer around its one element.
std::string DocumentText(const Poco::JSON::Object::Ptr& element) {
  Poco::JSON::Array::Ptr resources = new Poco::JSON::Array;
  resources->add(element);
  // Keeps the top-level fields in the order in which they are set. Layout has no bearing on
  // signatures, which cover a statement made from the parsed values and not this text.
  Poco::JSON::Object document(Poco::JSON_PRESERVE_KEY_ORDER);
  document.set("resources", resources);
  std::ostringstream text;
  document.stringify(text, 2);
  text << '\n';
  return text.str();
}

int64_t NowSeconds() { return Platform::SystemTimeTicks() / 10000000; }

// The release `element` describes, read the way the updater reads it.
UpdateManager::ProductDescription DescriptionOf(const Poco::JSON::Object& element, const std::string& sku) {
  // Goes through text and a second parser instead of copying fields, so that the values signed are
  // those an updater gets from the same JSON. SignElement and ResignRelease both depend on this.
  std::ostringstream text;
  element.stringify(text);
  boost::property_tree::ptree tree;
  std::istringstream in(text.str());
  UpdateManager::ReadJson(in, tree, "");
  UpdateManager::ProductDescription description;
  description.mId = sku;
  description.mName = sku;
  if (!description.AddResourceServerInfo(tree)) throw PublishError("the answer for " + sku + " cannot be read");
  return description;
}

// "signed_at", "expires_at", "signatures" (each with its key id) and, for
// updaters that know one signature only, "signature" (the first) of a release
// whose other fields `element` already holds; the statement is rebuilt the
// way the updater does.
void SignElement(Poco::JSON::Object& element, const std::string& sku, const Signers& signers,
                 std::optional<int64_t> expiresInDays, std::optional<int64_t> signedAt) {
  // The times have to be in place before the statement is built from the element. With a signing
  // time of 1000 and two days, "expires_at" becomes 1000 + 172800 = 173800.
  const int64_t now = signedAt ? *signedAt : NowSeconds();
  element.set("signed_at", static_cast<Poco::Int64>(now));
  // An element that is signed again still carries its old fields. Without these removals,
  // re-signing with no expiry would keep the old one.
  element.remove("expires_at");
  element.remove("signature");
  element.remove("signatures");
  if (expiresInDays) element.set("expires_at", static_cast<Poco::Int64>(now + *expiresInDays * kSecondsPerDay));
  const std::string statement =
      UpdateManager::ReleaseStatement(UpdateManager::SignedReleaseOf(DescriptionOf(element, sku)));
  Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
  // Each key signs the same statement, so the entries are independent of one another and can be
  // verified singly.
  for (const ReleaseSigner& signer : signers) {
    Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    entry->set("key_id", signer.KeyId());
    entry->set("signature", signer.Sign(statement));
    list->add(entry);
  }
  // Needs at least one signer, or there is no first entry. AnswerDocument calls this only with
  // signers, and ResignRelease refuses an empty key list.
  element.set("signature", list->getObject(0)->getValue<std::string>("signature"));
  element.set("signatures", list);
}

// Describes one component with the version of the release, as components have none of their own.
// `copy` supplies the name and the measured facts, so the file must be in place before the call.
Poco::JSON::Object::Ptr ComponentElement(const Release& release, const ComponentFile& component, const fs::path& copy,
                                         const Signers& signers) {
  const bool signer = !signers.empty();
  Poco::JSON::Object::Ptr element = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  const std::string name = copy.filename().string();
  element->set("name", name);
  element->set("kind", component.mKind);
  element->set("version", release.mVersion);
  const FileFacts facts = MeasureCopy(copy, signer);
  element->set("size", static_cast<Poco::UInt64>(facts.mSize));
  element->set("checksum", facts.mDigests.mMd5);
  if (signer) element->set("sha256", facts.mDigests.mSha256);
  // The content's digest identifies it, so an unchanged component is not fetched again.
  element->set("hash", facts.mDigests.mMd5);
  element->set("permalink", PermalinkOf(release, name));
  return element;
}

// The answer for the release whose files were copied to `installer` and
// `components` (in the release's order), with the release notes' text `notes`.
// A signed release when `signer` is given.
std::string AnswerDocument(const Release& release, const std::string& notes, const fs::path& installer,
                           const std::vector<fs::path>& components, const Signers& signers) {
  const bool signer = !signers.empty();
  Poco::JSON::Object::Ptr element = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
  element->set("product_sku", release.mSku);
  element->set("name", release.mName.empty() ? release.mSku : release.mName);
  element->set("version", release.mVersion);
  element->set("permalink", PermalinkOf(release, installer.filename().string()));
  // The copy must already be in its folder; a failure to read it ends the run while the old answer
  // is still in place.
  const FileFacts facts = MeasureCopy(installer, signer);
  element->set("size", static_cast<Poco::UInt64>(facts.mSize));
  element->set("checksum", facts.mDigests.mMd5);
  if (signer) element->set("sha256", facts.mDigests.mSha256);
  // The resolved role is written even when none was requested, so the answer states it in each
  // case.
  element->set("role", RoleOf(release));
  // A list that is set but empty is written as an empty array, which says "no switches"; an unset
  // one leaves the field out.
  if (release.mInstallerArguments) {
    Poco::JSON::Array::Ptr arguments = new Poco::JSON::Array;
    for (const std::string& argument : *release.mInstallerArguments) arguments->add(argument);
    element->set("installer_arguments", arguments);
  }
  element->set("resources_site_link", release.mSiteLink.empty() ? release.mBaseUrl + "/" : release.mSiteLink);
  // Decided by the path and not by the text: a notes file that is empty still produces the field,
  // with an empty string.
  if (!release.mReleaseNotes.empty()) element->set("release_notes_html", notes);
  if (!components.empty()) {
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
    // Pairs entries by position, so `components` must have the order and length of the release's
    // own list.
    for (size_t i = 0; i < components.size(); ++i)
      list->add(ComponentElement(release, release.mComponents[i], components[i], signers));
    element->set("components", list);
  }
  if (!release.mChannel.empty()) element->set("channel", release.mChannel);
  // Tests whether a share was given, not its value, so a share of 0 is written too.
  if (release.mRolloutBasisPoints)
    element->set("rollout_basis_points", static_cast<Poco::UInt32>(*release.mRolloutBasisPoints));
  if (!release.mRecalls.empty()) {
    Poco::JSON::Array::Ptr recalls = new Poco::JSON::Array;
    for (const std::string& version : release.mRecalls) recalls->add(version);
    element->set("recalls", recalls);
  }
  // Must come after all other fields, because the statement is built from what the element holds
  // at this moment.
  if (signer) SignElement(*element, release.mSku, signers, release.mExpiresInDays, release.mSignedAt);
  return DocumentText(element);
}

// A folder that already exists is not an error, so publishing again into the same tree works.
void CreateFolders(const fs::path& folder) {
  boost::system::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PublishError("cannot create " + folder.string() + ": " + error.message());
}

// Writes beside `path` and renames over it.
void ReplaceFile(const fs::path& path, const std::string& content) {
  // The temporary file lies in the same folder, which keeps the rename within one file system. The
  // inner block closes the stream first, and a failed open or write is noticed at the flush,
  // before the rename touches `path`.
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

// Lets a caller test a release without writing anything; the notes are read and checked, then
// discarded.
void CheckRelease(const Release& release) { CheckReleaseAndReadNotes(release); }

// Checks and key loading come first, then folders and copies, and the answer last. A failure
// before that final step can leave copied files behind, but latest keeps its previous content.
fs::path PublishRelease(const Release& release, const fs::path& root) {
  const std::string notes = CheckReleaseAndReadNotes(release);
  const Signers signers = SignersOf(release.mSigningKeys);
  const fs::path files = root / "files" / release.mSku / release.mVersion;
  const fs::path answers = root / "api" / "resources" / "soft" / release.mSku / "windows";
  CreateFolders(files);
  CreateFolders(answers);
  const fs::path installer = CopyInto(release.mInstaller, files);
  std::vector<fs::path> components;
  for (const ComponentFile& component : release.mComponents) components.push_back(CopyInto(component.mPath, files));
  // The whole document, with its measurements and signatures, is finished before ReplaceFile opens
  // its temporary file.
  ReplaceFile(answers / "latest", AnswerDocument(release, notes, installer, components, signers));
  return answers / "latest";
}

std::string RoleOf(const Release& release) {
  if (!release.mRole.empty()) return release.mRole;
  std::string extension = release.mInstaller.extension().string();
  // tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".zip") return UpdateManager::kRoleRun;
  return release.mComponents.empty() ? UpdateManager::kRoleUnzip : UpdateManager::kRoleComponents;
}

// Reads the release from the published answer instead of a request, and works on that element in
// place, so fields not named here are carried over. Installer and component files are not opened.
fs::path ResignRelease(const fs::path& root, const std::string& sku, const std::vector<fs::path>& signingKeys,
                       std::optional<int64_t> expiresInDays, std::optional<int64_t> signedAt,
                       std::optional<uint32_t> rolloutBasisPoints) {
  CheckExpiry(expiresInDays);
  if (rolloutBasisPoints && *rolloutBasisPoints > UpdateManager::kFullRollout)
    throw PublishError("the rollout share is above 100 %");
  if (signingKeys.empty()) throw PublishError("--resign needs --signing-key");
  const Signers signers = SignersOf(signingKeys);
  const fs::path answer = root / "api" / "resources" / "soft" / sku / "windows" / "latest";
  Poco::JSON::Object::Ptr element;
  try {
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var document = parser.parse(ReadWholeFile(answer));
    // A wrong type raises a Poco exception, and so does using the null pointer that a missing
    // "resources" array gives. An empty array yields a null element instead, which the test after
    // the try block catches.
    element = document.extract<Poco::JSON::Object::Ptr>()->getArray("resources")->getObject(0);
  } catch (const Poco::Exception& error) {
    throw PublishError("cannot read the published answer " + answer.string() + ": " + error.displayText());
  }
  if (!element || element->optValue<std::string>("product_sku", "") != sku)
    throw PublishError("the published answer " + answer.string() + " holds no release of " + sku);
  // This field is written only for signed releases, so its absence marks an unsigned one.
  if (!element->has("sha256")) throw PublishError("the published release of " + sku + " was not signed");
  // The server's copy may have been edited: only a statement each of these
  // keys signed before is signed again, so only the time and expiry change.
  const UpdateManager::ProductDescription published = DescriptionOf(*element, sku);
  for (size_t i = 0; i < signers.size(); ++i) {
    UpdateManager::ReleaseVerifier verifier(signers[i].PublicKey());
    // The channel is taken from the answer itself, so a release bound to a channel is judged as an
    // updater on that channel would judge it.
    verifier.SetChannel(published.mChannel);
    const std::string refusal = verifier.RefusalOf(published);
    // A refusal that begins with "expired at " is let through, because an expired release may be
    // signed again. The test relies on the verifier's exact wording; a change there would block
    // such releases.
    if (!refusal.empty() && refusal.rfind("expired at ", 0) != 0)
      throw PublishError("the published release of " + sku + " does not hold a signature of " +
                         signingKeys[i].string() + " (" + refusal + "): it was changed or signed by another key");
  }
  // Placed between the check and the signing: the check sees the share as published, and
  // SignElement sees the new one. If none is given, the published share stays.
  if (rolloutBasisPoints) element->set("rollout_basis_points", static_cast<Poco::UInt32>(*rolloutBasisPoints));
  SignElement(*element, sku, signers, expiresInDays, signedAt);
  ReplaceFile(answer, DocumentText(element));
  return answer;
}

// The escaped parts follow the folder order that PublishRelease uses below its root, so the two
// must change together. SKU "my app", version 2.1 and setup.exe give
// "/files/my%20app/2.1/setup.exe" after the base address.
std::string PermalinkOf(const Release& release, const std::string& fileName) {
  return release.mBaseUrl + "/files/" + EncodedSegment(release.mSku) + "/" + EncodedSegment(release.mVersion) + "/" +
         EncodedSegment(fileName);
}

}  // namespace Morvane::Publish
