/*
 * Fills a product's description from the resources server's answer and finds out whether an
 * uninstaller is present. AddResourceServerInfo checks that the element is for this product, reads
 * the required and structured fields into locals, and only then overwrites members. The helpers
 * report malformed values as property-tree exceptions, which end there as one log line and a false
 * result. Components are read last, straight into the member. CheckUninstaller uses the local
 * fields alone and can run without any server answer.
 */
#include "model/ProductDescription.h"

#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "CLog.h"
#include "LogText.h"
#include "ReleaseNotesPage.h"
#include "Resources.h"
#include "model/VersionNumber.h"

namespace Morvane::UpdateManager {

namespace {

namespace pt = boost::property_tree;

const char* const kCategory = "description";
const char* const kWhere = "Morvane::UpdateManager::ProductDescription::AddResourceServerInfo";

// Strict unsigned decimal: digits only, no sign, no blank, no overflow.
bool ParseUnsigned64(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a next digit of 5 gives exactly the 64-bit maximum and
    // passes, while 6 lowers the bound to 1844674407370955160 and is refused.
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  // Written only on success, so a refused text leaves the caller's value as it was.
  value = result;
  return true;
}

// The component's required size; a value that is not a number is the tree's
// conversion error, like any other malformed field.
uint64_t ComponentSize(const pt::ptree& component) {
  const std::string text = component.get<std::string>("size");
  uint64_t size = 0;
  // ptree_bad_data derives from ptree_error, so the one handler in AddResourceServerInfo catches
  // it together with missing keys.
  if (!ParseUnsigned64(text, size)) throw pt::ptree_bad_data("conversion of data to type \"uint64\" failed", text);
  return size;
}

// One member of "components"; required keys throw the tree's errors.
ResourceComponent ReadComponent(const pt::ptree& node) {
  ResourceComponent component;
  component.mName = node.get<std::string>("name");
  component.mChecksum = node.get<std::string>("checksum");
  component.mKind = node.get<std::string>("kind");
  component.mHash = node.get<std::string>("hash");
  component.mVersion = node.get<std::string>("version", "");
  component.mSize = ComponentSize(node);
  component.mPermalink = node.get<std::string>("permalink");
  component.mSha256 = node.get<std::string>("sha256", "");
  return component;
}

// An array of strings ("installer_arguments", "recalls"). The tree keeps
// arrays as children with empty keys and cannot tell [] from "" or {}: all
// three read as an empty list. Anything else (a non-empty string, an object's
// members, a nested array or object) is the tree's data error, like any
// malformed field.
std::vector<std::string> ReadStringList(const pt::ptree& node, const std::string& field) {
  if (!node.data().empty()) throw pt::ptree_bad_data(field + " is not an array", node.data());
  std::vector<std::string> texts;
  for (const auto& [key, item] : node) {
    // Array elements have empty keys, object members have names, and a nested array or object has
    // children of its own. So ["/S"] passes, while {"a": "/S"} and [["/S"]] throw.
    if (!key.empty() || !item.empty()) throw pt::ptree_bad_data(field + " holds a non-string", key);
    // A command line ends at a NUL: what follows would silently vanish.
    if (item.data().find('\0') != std::string::npos) throw pt::ptree_bad_data(field + " holds a NUL character", key);
    texts.push_back(item.data());
  }
  return texts;
}

// "signatures": a list of objects with "key_id" and "signature" texts.
std::vector<KeyedSignature> ReadSignatures(const pt::ptree& node) {
  if (!node.data().empty()) throw pt::ptree_bad_data("signatures is not an array", node.data());
  std::vector<KeyedSignature> signatures;
  for (const auto& [key, item] : node) {
    const auto keyId = item.get_child_optional("key_id");
    const auto signature = item.get_child_optional("signature");
    // Optional lookups let a missing text and a nested one end in the same error. One bad entry
    // rejects the whole list, and with it the server's element.
    if (!key.empty() || !keyId || !signature || !keyId->empty() || !signature->empty())
      throw pt::ptree_bad_data("signatures holds an entry without key_id and signature texts", key);
    signatures.push_back({keyId->data(), signature->data()});
  }
  return signatures;
}

// Components without a file, checksum, hash or kind, and "kel" ones, are not
// installed by this engine.
bool IsUsable(const ResourceComponent& component) {
  return !component.mPermalink.empty() && !component.mChecksum.empty() && !component.mHash.empty() &&
         !component.mKind.empty() && component.mKind != "kel";
}

// The page's address, "" when none; file-system trouble is logged, not fatal.
std::string ReleaseNotesAddress(const std::string& type, const std::string& id, const std::string& notes) {
  if (notes.empty()) return {};
  // Declared outside the try block so that the handler can name the folder; it is still empty
  // there if GetResourcesFolder itself threw.
  std::string folder;
  try {
    folder = Resources::Instance()->GetResourcesFolder();
    return WriteReleaseNotesPage(folder, type, id, notes);
  } catch (const boost::filesystem::filesystem_error& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, kWhere, LogText(error.what()),
                          LogVar("dest_dir", LogText(ReleaseNotesFolder(folder))));
  }
  return {};
}

}  // namespace

void ProductDescription::CheckUninstaller() {
  mUninstallerIndex = 0;
  if (mUninstallers.empty()) {
    mUninstallerFound = false;
    return;
  }
  // VersionNumber gives 0 for text it cannot read, so an unreadable installed version falls below
  // any minimum above 0.0. Without a minimum, every version but "not_installed" qualifies.
  const bool eligible =
      mVersion != "not_installed" &&
      (mUninstallerMinVersion.empty() || VersionNumber(mVersion) >= VersionNumber(mUninstallerMinVersion));
  if (!eligible) {
    mUninstallerFound = false;
    return;
  }
  if (mUninstallerFound) return;
  // The first existing path in list order wins. The error-code overload keeps a failing probe from
  // throwing, and the flag is left false when no path exists.
  for (size_t i = 0; i < mUninstallers.size(); ++i) {
    boost::system::error_code error;
    mUninstallerFound = boost::filesystem::exists(mUninstallers[i], error);
    if (mUninstallerFound) {
      mUninstallerIndex = i;
      return;
    }
  }
}

bool ProductDescription::AddResourceServerInfo(const boost::property_tree::ptree& element) {
  try {
    const std::string sku = element.get<std::string>("product_sku");
    const std::string id = element.get<std::string>("product_id", "");
    // mId may hold either the SKU or the product id, so one match is enough. This must stay ahead
    // of every assignment to a member, since a caller may offer elements of other products.
    if (mId != sku && mId != id) return false;

    // A name already known is kept, so "name" is required only while mName is empty. After Local()
    // the SKU stands there and the server's name is not used.
    const std::string name = mName.empty() ? element.get<std::string>("name") : mName;
    const std::string permalink = element.get<std::string>("permalink");
    const std::string version = element.get<std::string>("version");
    std::string productPage = element.get<std::string>("links.product_page.href", "");
    const std::string faq = element.get<std::string>("links.faq_page.href", "");
    const std::string buy = element.get<std::string>("links.buy.href", "");
    const std::string productResources = element.get<std::string>("links.product_resources.href", "");
    // The fallback link becomes a required key only when the product page link is missing or
    // empty.
    if (productPage.empty()) productPage = element.get<std::string>("resources_site_link");
    // The node's presence, not its content, separates an unset value from an empty list, which
    // mean different command lines.
    const auto argumentsNode = element.get_child_optional("installer_arguments");
    const std::optional<std::vector<std::string>> installerArguments =
        argumentsNode ? std::optional(ReadStringList(*argumentsNode, "installer_arguments")) : std::nullopt;
    const auto recallsNode = element.get_child_optional("recalls");
    std::vector<std::string> recalls =
        recallsNode ? ReadStringList(*recallsNode, "recalls") : std::vector<std::string>();
    const auto signaturesNode = element.get_child_optional("signatures");
    std::vector<KeyedSignature> signatures =
        signaturesNode ? ReadSignatures(*signaturesNode) : std::vector<KeyedSignature>();
    // Placed after the parsing that can throw, components aside, because it writes a file: a
    // malformed element should leave no page behind. Trouble with the file system only leaves the
    // address empty.
    const std::string releaseNotes =
        ReleaseNotesAddress(mType, mId, element.get<std::string>("release_notes_html", ""));

    // Members change from here on. Up to the components nothing below raises a tree error, since
    // every read has a default or is optional, so these fields are replaced together.
    mPlatformMinVersion = element.get<std::string>("platform_min_version", "");
    mPlatformMaxVersion = element.get<std::string>("platform_max_version", "");
    mPlatformDisplayVersion = element.get<std::string>("platform_display_version", "");

    const boost::optional<bool> only64 = mProperties.get_optional<bool>("64bit_only");
    const std::string first64 = mProperties.get<std::string>("first_64bit_only", "");
    // Either the product's own flag or a version threshold decides. With first_64bit_only "11.0",
    // release "11.2" is 64-bit only and "10.9" is not. An unreadable threshold counts as 0, which
    // every version reaches.
    m64BitOnly = (only64 && *only64) || (!first64.empty() && VersionNumber(version) >= VersionNumber(first64));
    // A text that already mentions 64 is left alone, so "10 64 bit" does not get the suffix twice.
    if (m64BitOnly && mPlatformDisplayVersion.find("64") == std::string::npos) mPlatformDisplayVersion += " 64 bit";

    // Unlike a component's size, a missing or malformed installer size is no error. The reset is
    // needed because ParseUnsigned64 leaves the previous answer's size in place on failure.
    if (!ParseUnsigned64(element.get<std::string>("size", ""), mInstallerSize)) mInstallerSize = 0;
    mInstallerChecksum = element.get<std::string>("checksum", "");
    mInstallerSha256 = element.get<std::string>("sha256", "");
    mInstallerSignature = element.get<std::string>("signature", "");
    mSignatures = std::move(signatures);
    mChannel = element.get<std::string>("channel", "");
    // The signers, like mSignedRole below, were established for the previous answer; kept, they
    // would vouch for a release whose signatures have not been checked yet.
    mSigners.clear();
    mSignedAt = element.get<std::string>("signed_at", "");
    mExpiresAt = element.get<std::string>("expires_at", "");
    mInstallerRole = element.get<std::string>("role", "");
    mRollout = element.get<std::string>("rollout_basis_points", "");
    mRecalls = std::move(recalls);
    mInstallerArguments = installerArguments;
    mSignedRole.clear();

    mName = name;
    mPermalink = permalink;
    mLatestVersion = version;
    mProductPageUrl = productPage;
    mBuyUrl = buy;
    mReleaseNotesUrl = releaseNotes;
    mProductResourcesUrl = productResources;
    mFaqUrl = faq;
    const auto params = element.get_child_optional("params");
    mParams = params ? *params : boost::property_tree::ptree();

    // An error in the third component returns false with the usable ones among the first two kept
    // and the new release's other fields already stored, so a caller must not take false to mean
    // unchanged.
    mComponents.clear();
    if (const auto components = element.get_child_optional("components")) {
      for (const auto& [key, node] : *components) {
        ResourceComponent component = ReadComponent(node);
        if (IsUsable(component)) mComponents.push_back(std::move(component));
      }
    }
    return true;
  } catch (const boost::property_tree::ptree_error& error) {
    CLog::Instance()->Log(kCategory, CLog::Error, kWhere, "Parse error: ", LogText(error.what()));
    return false;
  }
}

ProductDescription ProductDescription::Local(const std::string& sku, const std::string& type,
                                             const std::string& installedVersion) {
  ProductDescription local;
  local.mId = sku;
  local.mType = type;
  local.mName = sku;
  local.mVersion = installedVersion.empty() ? "0.0" : installedVersion;
  return local;
}

}  // namespace Morvane::UpdateManager
