/*
 * Loads the scanner definition into two structures, a list of product records and a map of version
 * finders by product key, and answers lookups from both. Each entry may name a macro, whose values
 * fill in what the entry leaves out, and placeholders in its texts are replaced from the record
 * being built. Loading ends by sorting the records, because FindProduct uses a binary search. A
 * faulty entry is logged and skipped, while an undefined macro ends the load with an exception.
 */
#include "scanner/Scanner.h"

#include <algorithm>
#include <optional>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>

#include "CException.h"
#include "CLog.h"
#include "LogText.h"
#include "PathMacros.h"
#include "model/JsonReading.h"
#include "platform/Utf8.h"

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

namespace Morvane::UpdateManager {

namespace {

const char* const kCategory = "update_manager";

ProductKey KeyOf(const ProductDescription& product) { return ProductKey(product.mId, product.mType); }

bool KeyLess(const ProductDescription& a, const ProductDescription& b) { return KeyOf(a) < KeyOf(b); }

// The entry's value of `key`, else the macro's; a text that does not
// convert to T counts as absent at its level.
template <class T>
boost::optional<T> Resolve(const ptree& entry, const ptree* macro, const std::string& key) {
  // The fallback works per value: an entry whose "product_id" is no number still gets the macro's
  // number, if there is one.
  if (auto value = entry.get_optional<T>(key)) return value;
  if (macro) return macro->get_optional<T>(key);
  return boost::none;
}

// The entry's whole member `key`, else the macro's; null when neither has it.
const ptree* Member(const ptree& entry, const ptree* macro, const std::string& key) {
  if (auto child = entry.get_child_optional(key)) return &*child;
  if (macro) {
    if (auto child = macro->get_child_optional(key)) return &*child;
  }
  return nullptr;
}

// Identifier and type: exactly one of "product_id" (int) and "sku" (string).
ProductKey ReadIdentification(const ptree& entry, const ptree* macro) {
  const auto id = Resolve<int>(entry, macro, "product_id");
  const auto sku = Resolve<std::string>(entry, macro, "sku");
  // Both values are resolved through the macro first, so an entry with its own "sku" is rejected
  // when its macro brings a "product_id". The exception makes ReadDefinition skip that entry. A
  // number becomes text, so 1234 is stored as "1234", and a missing type becomes "soft".
  if (id.has_value() == sku.has_value())
    throw boost::property_tree::ptree_error("product requires product_id (int) OR sku (string).");
  return ProductKey(id ? std::to_string(*id) : *sku, Resolve<std::string>(entry, macro, "type").value_or("soft"));
}

// A string, or an object whose member named after the platform holds it.
std::string PlatformValue(const ptree* member, const std::string& platform) {
  if (!member) return {};
  // The '\0' separator makes the whole platform name one key, even if it held a dot. An object
  // without a value for this platform ends as empty text, since an object has no data of its own.
  const std::string own = member->get<std::string>(ptree::path_type(platform, '\0'), "");
  return own.empty() ? member->data() : own;
}

// Replaces "<name>", "<sku>", "<product_id>", "<type>" and "<property>" (a
// top-level property defined exactly once); other placeholders stay.
// Inserted text is never expanded again.
std::string ExpandPlaceholders(const std::string& text, const ProductDescription& product) {
  return ExpandBracketed(text, [&product](const std::string& token) -> std::optional<std::string> {
    const std::string word = token.substr(1, token.size() - 2);
    if (word == "name") return product.mName;
    if (word == "sku" || word == "product_id") return product.mId;
    if (word == "type") return product.mType;
    // With count 1 the find below is sure to hit; a name defined twice is ambiguous, so its
    // placeholder stays in the text.
    if (product.mProperties.count(word) == 1) return product.mProperties.find(word)->second.data();
    return std::nullopt;
  });
}

std::vector<std::string> SplitUninstallers(const std::string& text) {
  std::vector<std::string> paths;
  size_t start = 0;
  // Empty pieces are dropped: "a;;b" gives "a" and "b". The condition admits start == size, where
  // end is set to size and nothing is added; the next start is past the end, so the loop also
  // stops for empty text.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// The macro's properties with the entry's members put over them.
ptree MergeProperties(const ptree& entry, const ptree* macro) {
  ptree merged;
  if (macro) {
    if (auto inherited = macro->get_child_optional("properties")) merged = *inherited;
  }
  if (auto own = entry.get_child_optional("properties")) {
    for (const auto& [name, value] : *own) {
      // Array elements have no name, and an empty path would address the tree itself.
      if (name.empty())
        merged.push_back({name, value});
      else
        merged.put_child(name, value);
    }
  }
  return merged;
}

}  // namespace

Scanner::Scanner() : mPlatformName("windows") {}

// Leaves the platform name and the loaded flag alone; the flag belongs to the owner, which sets it
// after a load.
void Scanner::Clear() {
  mProducts.clear();
  mFinderSets.clear();
  mSelf = ProductKey();
  mDefinitionVersion.clear();
  mMacros.clear();
}

bool Scanner::LoadDefinition(const fs::path& path) {
  // An empty path skips this check and reaches the reader after the scanner has been cleared. For
  // other paths the early returns come before Clear, so the previous definition stays usable when
  // the file is missing or cannot be examined.
  if (!path.empty()) {
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_not_found) {
      CLog::Instance()->Log(kCategory, CLog::Warning,
                            "Could not find scanner definition file: ", LogText(path.string()));
      return false;
    }
    if (error) return false;
  }
  Clear();

  ptree definition;
  try {
    ReadJsonFile(path, definition);
  } catch (const std::exception& e) {
    // Read errors of the stream itself (a folder, say) arrive as ios failures.
    CLog::Instance()->Log(kCategory, CLog::Error, " Caught exception while parsing json file ", LogText(path.string()),
                          ": ", LogText(e.what()));
    return false;
  }

  try {
    // A property-tree error that gets out of here, such as a missing "scanner" node, is logged,
    // and the load still counts as read with what was collected until then.
    ReadDefinition(definition);
  } catch (const boost::property_tree::ptree_error& e) {
    CLog::Instance()->Log(kCategory, CLog::Error,
                          "'scanner' node not found in scanner definition file: ", LogText(e.what()));
  } catch (...) {
    // An abandoned load keeps the entries accepted so far, in the order
    // that lookups rely on.
    std::stable_sort(mProducts.begin(), mProducts.end(), KeyLess);
    throw;
  }
  std::stable_sort(mProducts.begin(), mProducts.end(), KeyLess);
  ReportDuplicate();
  return true;
}

void Scanner::ReadDefinition(const ptree& definition) {
  mDefinitionVersion = definition.get<std::string>("version", "");
  if (auto self = definition.get_child_optional("self")) mSelf = ReadIdentification(*self, nullptr);
  if (auto macros = definition.get_child_optional("macros")) {
    // Macros must be stored before the entries are read, because ReadEntry looks them up by name.
    // If a name appears twice, the later one wins.
    for (const auto& [name, macro] : *macros) mMacros[name] = macro;
  }
  for (const auto& element : definition.get_child("scanner")) {
    try {
      // Only property-tree errors are handled per entry, so one bad entry does not cost the
      // others. The exception for an undefined macro is of another type and passes through to
      // LoadDefinition, which sorts and rethrows.
      ReadEntry(element.second);
    } catch (const boost::property_tree::ptree_error& e) {
      CLog::Instance()->Log(kCategory, CLog::Warning, "Bad scanner definition for product '",
                            element.second.get<std::string>("name", ""), "': ", LogText(e.what()));
    }
  }
}

void Scanner::ReadEntry(const ptree& entry) {
  const ptree* macro = nullptr;
  const std::string macroName = entry.get<std::string>("macro", "");
  if (!macroName.empty()) {
    const auto found = mMacros.find(macroName);
    if (found == mMacros.end()) {
      const std::string message = "Scanner definition file: Unknown macro " + macroName;
      CLog::Instance()->Log(kCategory, CLog::Error, message);
      MORVANE_THROW(message);
    }
    // The pointer stays valid while the entry is read, since nothing changes the macro map in that
    // time.
    macro = &found->second;
  }

  const ProductKey key = ReadIdentification(entry, macro);
  ProductDescription product;
  product.mId = key.mId;
  product.mType = key.mType;
  const bool ownName = entry.get_child_optional("name").has_value();
  // Throws when neither the entry nor its macro has a name. This happens before anything is
  // stored, so the rejected entry leaves no record and no finder set.
  product.mName = (ownName || !macro ? entry : *macro).get<std::string>("name");
  product.mVersion = "not_installed";
  product.mGetResources = Resolve<bool>(entry, macro, "get_resources").value_or(true);
  product.mMacArmPatchNeeded = Resolve<bool>(entry, macro, "macARM_patch_needed").value_or(false);
  // Id, type, name and properties have to be set before the platform values below, whose
  // placeholders are filled from them.
  product.mProperties = MergeProperties(entry, macro);
  const auto platformValue = [&](const char* name) {
    // Path macros go first here, so one that arrives inside a property value is not expanded. In
    // scan rules the order is reversed: placeholders are filled first, and the finder expands path
    // macros afterwards.
    return ExpandPlaceholders(ExpandPathMacros(PlatformValue(Member(entry, macro, name), mPlatformName)), product);
  };
  product.mUninstallers = SplitUninstallers(platformValue("uninstaller"));
  product.mUninstallerMinVersion = platformValue("uninstaller_min_version");
  product.mPrefsPath = platformValue("prefs_path");
  product.CheckUninstaller();
  // Stores a copy, because the rules below still read the local record for their placeholders.
  mProducts.push_back(product);

  // Entries with the same key share one set: the later entry's rules are asked after the earlier
  // one's, while each entry keeps its own record.
  VersionFinderSet& finders = mFinderSets[key];
  // The platform's own rules are added first and therefore win, as the set stops at the first
  // answer. The general rules remain as a fallback.
  AddRules(Member(entry, macro, "rules_" + mPlatformName), product, finders);
  AddRules(Member(entry, macro, "rules"), product, finders);
  CLog::Instance()->Log(kCategory, CLog::Info, finders.Size(), " scan rules to find (", LogText(key.mId), ",",
                        key.mType, ")");
}

void Scanner::AddRules(const ptree* rules, const ProductDescription& product, VersionFinderSet& finders) const {
  if (!rules) return;
  for (const auto& element : *rules) {
    const ptree& rule = element.second;
    if (rule.empty()) continue;
    // Only the first member of a rule object counts; its name selects the finder and further
    // members are ignored.
    const auto& [type, value] = rule.front();
    // Array elements have no names: an array is not a rule object, and is
    // skipped silently like the other non-objects.
    if (type.empty()) continue;
    if (type == "file") {
      finders.Add(std::make_unique<FileVersionFinder>(ExpandPlaceholders(value.data(), product)));
    } else if (type == "json") {
      finders.Add(std::make_unique<JsonVersionFinder>(ExpandPlaceholders(value.data(), product)));
    } else if (type == "regkey") {
      // Two strings are the registry key with value name and the file; an optional third is the
      // subfolder. They are used as written, without placeholders or path macros.
      if (value.size() != 2 && value.size() != 3) {
        CLog::Instance()->Log(kCategory, CLog::Warning, "Missing a string in RegkeyVersionFinder definition in json '",
                              type, "'");
        continue;
      }
      std::vector<std::wstring> parts;
      for (const auto& part : value) parts.push_back(Platform::Utf8ToWide(part.second.data()));
      finders.Add(std::make_unique<RegKeyVersionFinder>(parts[0], parts[1], parts.size() == 3 ? parts[2] : L""));
    } else {
      CLog::Instance()->Log(kCategory, CLog::Warning, "Could not add Unknown Rule '", type, "'");
    }
  }
}

void Scanner::ReportDuplicate() const {
  // Equal keys are neighbours only in a sorted list, so this has to run after the sort. Only the
  // first pair found is logged.
  const auto duplicate = std::adjacent_find(mProducts.begin(), mProducts.end(),
                                            [](const auto& a, const auto& b) { return KeyOf(a) == KeyOf(b); });
  if (duplicate == mProducts.end()) return;
  CLog::Instance()->Log(kCategory, CLog::Error, "Duplicate product in scanner file! ", "sku: ", LogText(duplicate->mId),
                        " type: ", duplicate->mType);
}

ProductDescription Scanner::FindProduct(const ProductKey& key) {
  CLog::Instance()->Log(kCategory, CLog::Info, "Searching for (", LogText(key.mId), ", ", key.mType, ")");
  // Finds the first record with the key. As the load sorts stably, that is the earliest entry of
  // the file when a key occurs twice.
  const auto match = std::lower_bound(mProducts.begin(), mProducts.end(), key,
                                      [](const ProductDescription& p, const ProductKey& k) { return KeyOf(p) < k; });
  if (match == mProducts.end() || KeyOf(*match) != key) {
    // The fresh record is not added to the list, so asking for unknown keys does not change the
    // scanner.
    ProductDescription fresh;
    fresh.mId = key.mId;
    fresh.mType = key.mType;
    fresh.mVersion = "not_installed";
    return fresh;
  }
  // The stored record may still carry the result of an earlier search.
  match->mVersion = "not_installed";
  const auto finders = mFinderSets.find(key);
  if (finders != mFinderSets.end()) {
    bool exists = false;
    finders->second.FindVersion(match->mVersion, exists);
    CLog::Instance()->Log(kCategory, CLog::Info, "Searching for ", LogText(key.mId), ", Found ", LogText(match->mName),
                          "/", match->mVersion);
  }
  match->CheckUninstaller();
  return *match;
}

}  // namespace Morvane::UpdateManager
